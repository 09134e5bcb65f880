#include "ui/busy_work.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <thread>

namespace murvik::ui {

namespace {
constexpr int kShowAfterMs = 300;

class BusyDialog : public QDialog {
 public:
  BusyDialog(QWidget* owner, const QString& text) : QDialog(owner) {
    setObjectName("BusyIndicator");
    setWindowTitle("提示");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close button
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setAccessibleName(text);
    layout->addWidget(bar);
  }

 protected:
  void reject() override {}  // Esc does not end a wait the work has not ended
};
}  // namespace

void RunWithBusyIndicator(QWidget* owner, const QString& text, const std::function<void()>& job) {
  BusyDialog dialog(owner, text);
  QEventLoop wait;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(
        &dialog,
        [&] {
          done = true;
          wait.quit();
        },
        Qt::QueuedConnection);
  });
  // Modal at once, so no click reaches the windows below; visible only once the wait is noticeable
  // (where the window system cannot make it transparent, it is visible at once).
  dialog.setWindowOpacity(0.0);
  dialog.show();
  QTimer::singleShot(kShowAfterMs, &dialog, [&] { dialog.setWindowOpacity(1.0); });
  if (!done) wait.exec();
  dialog.hide();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

void CallOnGuiThread(const std::function<void()>& fn) {
  if (QThread::currentThread() == qApp->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

}  // namespace murvik::ui
