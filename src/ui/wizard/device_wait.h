#pragma once
// The wait for a virtual device the device manager makes on its worker: the page polls it once a
// second behind the prompt window, and the wait ends when the device is delivered, when the
// manager has ended its job without one, or when the manager's own limit (plus the tool's run)
// has passed.
#include <QElapsedTimer>
#include <QString>
#include <functional>

class QTimer;
class QObject;

namespace murvik::ui {

class TfrmPromptDlg;

class TDeviceWait {
 public:
  // Polls with the page's timer.
  TDeviceWait(QObject* owner, QTimer* timer, TfrmPromptDlg& prompt);

  // Shows the prompt with message until the device comes or the wait fails; true when it came.
  // take answers whether the device was delivered (and puts it on the page); busy whether the
  // manager's job still runs; limitMs is the manager's own limit for the job.
  bool Run(const QString& message, int limitMs, std::function<bool()> take, std::function<bool()> busy);

  // The time allowed for the tool run itself on top of the manager's limit (tests shorten it).
  static void SetToolAllowanceMs(int ms);

 private:
  void Tick();

  QTimer* timer_;
  TfrmPromptDlg& prompt_;
  QElapsedTimer clock_;
  qint64 limitMs_ = 0;
  std::function<bool()> take_;
  std::function<bool()> busy_;
};

}  // namespace murvik::ui
