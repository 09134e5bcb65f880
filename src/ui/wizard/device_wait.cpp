#include "ui/wizard/device_wait.h"

#include <QTimer>

#include "ui/dialogs/prompt_dlg.h"
#include "widgets/modal.h"

namespace murvik::ui {

namespace {
// Installers of virtual devices can take a while; this bounds only a tool that never returns.
int& ToolAllowanceMs() {
  static int ms = 60000;
  return ms;
}
}  // namespace

void TDeviceWait::SetToolAllowanceMs(int ms) { ToolAllowanceMs() = ms; }

TDeviceWait::TDeviceWait(QObject* owner, QTimer* timer, TfrmPromptDlg& prompt) : timer_(timer), prompt_(prompt) {
  timer_->setInterval(1000);
  QObject::connect(timer_, &QTimer::timeout, owner, [this] { Tick(); });
}

bool TDeviceWait::Run(const QString& message, int limitMs, std::function<bool()> take, std::function<bool()> busy) {
  take_ = std::move(take);
  busy_ = std::move(busy);
  limitMs_ = static_cast<qint64>(limitMs) + ToolAllowanceMs();
  prompt_.SetMessage(message);
  clock_.start();
  timer_->start();
  const int result = ExecModal(prompt_);
  timer_->stop();
  if (prompt_.isVisible()) prompt_.Finish(QDialog::Rejected);
  return result == QDialog::Accepted;
}

void TDeviceWait::Tick() {
  // Busy is read first: a job that ends in between has filled its slot before it clears busy.
  const bool ended = !busy_();
  if (take_()) {
    timer_->stop();
    prompt_.Finish(QDialog::Accepted);
  } else if (ended || clock_.hasExpired(limitMs_)) {
    timer_->stop();
    prompt_.Finish(QDialog::Rejected);
  }
}

}  // namespace murvik::ui
