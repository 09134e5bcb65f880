#pragma once
// One MURVIK3 per user: the first start holds a lock file and listens on a local socket in the
// runtime directory; a second start finds the lock taken, sends its wake-up over the socket and
// ends.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace murvik::platform {
class ExclusiveRunLock;
}

namespace murvik::ui {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  // dir: where the lock file and the socket live. GUI thread, QCoreApplication made.
  explicit TSingleInstance(const QString& dir);
  ~TSingleInstance() override;

  // True when this process is the one that runs; onWake is then called for every later start.
  bool First() const { return first_; }
  void OnWake(std::function<void()> onWake) { onWake_ = std::move(onWake); }
  // From a later start: asks the running one to show its window; false when it did not answer.
  bool WakeRunning(int timeoutMs = 2000) const;
  // Why neither holding nor waking worked, for the message of a failed start.
  const QString& Error() const { return error_; }

 private:
  void Accept();

  QString socketPath_;
  std::unique_ptr<platform::ExclusiveRunLock> lock_;
  QLocalServer* server_ = nullptr;
  bool first_ = false;
  std::function<void()> onWake_;
  QString error_;
};

}  // namespace murvik::ui
