#include "widgets/qt_event_loop.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace murvik::ui {

QtEventLoop::QtEventLoop() : thread_(std::this_thread::get_id()), context_(new QObject), qtimer_(new QTimer) {
  qtimer_->setSingleShot(true);
  qtimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(qtimer_, &QTimer::timeout, qtimer_, [this] { FireDueTimers(); });
}

QtEventLoop::~QtEventLoop() {
  delete qtimer_;
  timers_.clear();
  QObject* context;
  {
    std::lock_guard lock(postMutex_);
    context = context_;
    context_ = nullptr;
  }
  delete context;  // takes its queued tasks with it
}

std::uint64_t QtEventLoop::NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t QtEventLoop::Now() const { return static_cast<std::uint32_t>(NowMs()); }

void QtEventLoop::Post(Task task) {
  std::lock_guard lock(postMutex_);
  if (!context_) return;
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

platform::EventLoop::TimerId QtEventLoop::AddTimer(std::uint32_t intervalMs, Task task, bool repeat) {
  MURVIK_ON_LOOP_THREAD(*this);
  const TimerId id = nextId_++;
  // Periodic ticks of 100 ms and more may come up to 5 % late, so the ticks of many sessions that
  // fall close together are served by one wake-up (as Qt's coarse timers do).
  const std::uint32_t slack = repeat && intervalMs >= 100 ? intervalMs / 20 : 0;
  timers_.emplace(id, Timer{NowMs() + intervalMs, intervalMs, slack, repeat, std::make_shared<Task>(std::move(task))});
  Arm();
  return id;
}

void QtEventLoop::CancelTimer(TimerId id) {
  MURVIK_ON_LOOP_THREAD(*this);
  timers_.erase(id);
  Arm();
}

void QtEventLoop::Arm() {
  if (timers_.empty()) {
    qtimer_->stop();
    return;
  }
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, t] : timers_) next = std::min(next, t.due + t.slack);
  const std::uint64_t now = NowMs();
  const auto wait = static_cast<int>(next > now ? std::min<std::uint64_t>(next - now, 60000) : 0);
  if (qtimer_->isActive() && qtimer_->remainingTime() <= wait) return;
  qtimer_->start(wait);
}

void QtEventLoop::FireDueTimers() {
  const std::uint64_t now = NowMs();
  std::vector<TimerId> due;
  for (const auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (TimerId id : due) {
    auto it = timers_.find(id);
    // Cancelled by an earlier task, or already run by a nested loop inside one (a modal box).
    if (it == timers_.end() || it->second.due > now) continue;
    std::shared_ptr<Task> task = it->second.task;
    if (it->second.repeat) {
      // Keep the cadence, but never try to catch up a backlog of missed periods.
      it->second.due += it->second.interval;
      if (it->second.due <= now) it->second.due = now + it->second.interval;
    } else {
      timers_.erase(it);
    }
    (*task)();
  }
  Arm();
}

}  // namespace murvik::ui
