#include "ui/murvik3_app.h"

#include <QApplication>
#include <QMainWindow>

#include "app/core.h"
#include "platform/message_box.h"
#include "ui/message_boxes.h"
#include "ui/qt_event_loop.h"
#include "ui/ui_font.h"

namespace murvik::ui {

int RunMurvik3(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setFont(UiFont());
  QtEventLoop loop;
  TCore core(loop, TCore::Options{"", true, ShowMessageBox});
  SetApplicationTitle("");
  QMainWindow window;
  window.setWindowTitle("MURVIK  V3.9");
  window.show();
  const int rc = app.exec();
  core.Shutdown(5000);
  return rc;
}

}  // namespace murvik::ui
