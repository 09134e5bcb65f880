/*
 * Runs the core's event loop on the Qt GUI thread. Post, guarded by a mutex so any thread may call
 * it, queues each task as an invocation on a private context object. AddTimer, CancelTimer and
 * Fire share a map from ids to QTimers that only the loop thread touches. A single-shot timer
 * drops its own entry before its task runs, while a repeating one stays until cancelled. The
 * destructor deletes the timers and then the context, and after that Post does nothing.
 */
#include "ui/qt_event_loop.h"

#include <QObject>
#include <QTimer>
#include <chrono>

namespace murvik::ui {

QtEventLoop::QtEventLoop() : thread_(std::this_thread::get_id()), context_(new QObject) {}

QtEventLoop::~QtEventLoop() {
  for (auto& [id, t] : timers_) delete t.qtimer;
  timers_.clear();
  QObject* context;
  {
    std::lock_guard lock(postMutex_);
    context = context_;
    context_ = nullptr;
  }
  delete context;  // takes its queued tasks with it
}

void QtEventLoop::Post(Task task) {
  std::lock_guard lock(postMutex_);
  if (!context_) return;
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

platform::EventLoop::TimerId QtEventLoop::AddTimer(std::uint32_t intervalMs, Task task, bool repeat) {
  MURVIK_ON_LOOP_THREAD(*this);
  const TimerId id = nextId_++;
  auto* qtimer = new QTimer;
  qtimer->setTimerType(Qt::PreciseTimer);
  qtimer->setSingleShot(!repeat);
  qtimer->setInterval(static_cast<int>(intervalMs));
  QObject::connect(qtimer, &QTimer::timeout, qtimer, [this, id] { Fire(id); });
  timers_.emplace(id, Timer{qtimer, repeat, std::make_shared<Task>(std::move(task))});
  qtimer->start();
  return id;
}

void QtEventLoop::CancelTimer(TimerId id) {
  MURVIK_ON_LOOP_THREAD(*this);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.qtimer->stop();
  it->second.qtimer->deleteLater();  // may be the timer whose signal is running now
  timers_.erase(it);
}

void QtEventLoop::Fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The task is taken out as a shared_ptr before a single-shot entry is erased, so the task still
  // exists when it is called.
  std::shared_ptr<Task> task = it->second.task;
  if (!it->second.repeat) {
    it->second.qtimer->deleteLater();
    timers_.erase(it);
  }
  (*task)();
}

std::uint32_t QtEventLoop::Now() const {
  using namespace std::chrono;
  // Milliseconds cut to 32 bits wrap after about 49.7 days (2^32 ms), and the steady clock's epoch
  // is unspecified, so only differences between readings carry meaning.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace murvik::ui
