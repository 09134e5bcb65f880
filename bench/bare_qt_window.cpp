// The baseline of the start-up benchmark: a bare Qt main window of the same size, timed the same way.
#include <QApplication>
#include <QMainWindow>

#include "ui/first_paint_report.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1339, 690);
  murvik::ui::ReportFirstPaintIfAsked(window);
  window.show();
  return app.exec();
}
