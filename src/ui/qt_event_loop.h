#pragma once
// The core's event loop on the Qt GUI thread: posted tasks are queued invocations, timers are
// QTimers, and Now() reads the steady clock, so any thread may read it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"

class QObject;
class QTimer;

namespace murvik::ui {

class QtEventLoop : public platform::EventLoop {
 public:
  // On the GUI thread, once the QApplication exists.
  QtEventLoop();
  // Tasks still queued are dropped; later posts from other threads are ignored.
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void Post(Task task) override;
  TimerId AddTimer(std::uint32_t intervalMs, Task task, bool repeat = true) override;
  void CancelTimer(TimerId id) override;
  std::uint32_t Now() const override;
  bool IsLoopThread() const override { return std::this_thread::get_id() == thread_; }

 private:
  void Fire(TimerId id);

  struct Timer {
    QTimer* qtimer;
    bool repeat;
    std::shared_ptr<Task> task;  // kept alive while it runs, even if it cancels its own timer
  };
  const std::thread::id thread_;
  std::mutex postMutex_;
  QObject* context_;  // receiver of the queued tasks; null once the loop is gone
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
};

}  // namespace murvik::ui
