#pragma once
// The core's event loop on the Qt GUI thread: posted tasks are queued invocations, and Now()
// reads the steady clock, so any thread may read it. The core's timers (one per running session
// and more) share one QTimer armed for the earliest: a hundred sessions' ticks then cost the
// window ten cheap wake-ups a second each, not a Qt timer event apiece.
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
  static std::uint64_t NowMs();
  void FireDueTimers();
  void Arm();

  struct Timer {
    std::uint64_t due;
    std::uint32_t interval;
    std::uint32_t slack;  // how late it may run
    bool repeat;
    std::shared_ptr<Task> task;  // kept alive while it runs, even if it cancels its own timer
  };
  const std::thread::id thread_;
  std::mutex postMutex_;
  QObject* context_;  // receiver of the queued tasks; null once the loop is gone
  QTimer* qtimer_;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
};

}  // namespace murvik::ui
