/*
 * Prints the steady-clock time of the window's first paint to stderr as "FIRST_PAINT
 * <milliseconds>", but only when the MURVIK_REPORT_FIRST_PAINT environment variable is set.
 */
#include "ui/first_paint_report.h"

#include <QEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace murvik::ui {

namespace {
class FirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // Removed at the first paint, so one line at most is printed; returning false still lets the
      // paint go through.
      watched->removeEventFilter(this);
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::fprintf(stderr, "FIRST_PAINT %lld\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
      std::fflush(stderr);
    }
    return false;
  }
};
}  // namespace

void ReportFirstPaintIfAsked(QWidget& window) {
  if (!std::getenv("MURVIK_REPORT_FIRST_PAINT")) return;
  // The filter is parented to the window, so it is deleted along with it.
  window.installEventFilter(new FirstPaint(&window));
}

}  // namespace murvik::ui
