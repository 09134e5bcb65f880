/*
 * Runs a single-threaded event loop on poll. Each turn waits on an eventfd used for wakeups, on
 * every watched descriptor and on the nearest timer, then runs posted tasks, the handlers of ready
 * descriptors and any due timers, in that order. Post and Quit may be called from other threads:
 * Post queues under postMutex_ and writes the eventfd so a blocked poll returns. AddTimer and
 * CancelTimer assert that they run on the loop thread, which Run and RunUntil record as the owner.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/poll_loop.h"

namespace murvik::platform {

std::uint64_t MonotonicMs() {
  timespec ts{};
  // CLOCK_MONOTONIC does not jump when the wall clock is set, so timer deadlines stay valid.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

PollLoop::PollLoop() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

PollLoop::~PollLoop() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void PollLoop::Wake() {
  std::uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof one);
  (void)r;  // a full counter still wakes the loop
}

void PollLoop::Post(Task task) {
  {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(task));
  }
  Wake();
}

EventLoop::TimerId PollLoop::AddTimer(std::uint32_t intervalMs, Task task, bool repeat) {
  MURVIK_ON_LOOP_THREAD(*this);
  TimerId id = nextId_++;
  // Ids come from a counter and are never reused; an interval of 0 fires on the next turn, and a
  // repeating one then every 1 ms rather than spinning.
  timers_[id] = Timer{MonotonicMs() + intervalMs, intervalMs == 0 ? 1 : intervalMs, repeat, std::move(task)};
  return id;
}

void PollLoop::CancelTimer(TimerId id) {
  MURVIK_ON_LOOP_THREAD(*this);
  timers_.erase(id);
}

std::uint32_t PollLoop::Now() const { return static_cast<std::uint32_t>(MonotonicMs()); }

// A second watch of the same fd replaces its handler; the shared_ptr keeps a running handler alive
// when it unwatches itself.
void PollLoop::WatchFd(int fd, Task fn) { watched_[fd] = std::make_shared<Task>(std::move(fn)); }

void PollLoop::UnwatchFd(int fd) { watched_.erase(fd); }

int PollLoop::NextTimeoutMs() const {
  if (timers_.empty()) return -1;
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, t] : timers_) next = std::min(next, t.due);
  std::uint64_t now = MonotonicMs();
  if (next <= now) return 0;
  // -1 means wait without end, and waits are capped at 60 s.
  return static_cast<int>(std::min<std::uint64_t>(next - now, 60000));
}

void PollLoop::FireDueTimers() {
  std::uint64_t now = MonotonicMs();
  // Due ids are collected first because tasks may add or cancel timers, which changes the map
  // being walked.
  std::vector<TimerId> due;
  for (const auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier task
    Task task = it->second.task;
    if (it->second.repeat) {
      // Keep the cadence, but never try to catch up a backlog of missed periods.
      it->second.due += it->second.interval;
      // With an interval of 100 and a due time of 1000, now = 1050 gives 1100, while now = 1350
      // gives 1450 instead of a run of late firings.
      if (it->second.due <= now) it->second.due = now + it->second.interval;
    } else {
      timers_.erase(it);
    }
    task();
  }
}

void PollLoop::RunPosted() {
  std::unique_lock lock(postMutex_);
  // Nothing posted is the common case on a busy descriptor, and a deque allocates even empty.
  if (posted_.empty()) return;
  std::deque<Task> batch;
  // Tasks run without the lock, so they can Post again; what they post runs on a later turn.
  batch.swap(posted_);
  lock.unlock();
  for (auto& t : batch) t();
}

void PollLoop::RunOnce(int maxWaitMs) {
  // A handler may run the loop again (RunUntil); that inner turn must not refill our set.
  std::vector<pollfd> nested;
  // pollFds_ is reused across outer turns to avoid allocating each time.
  auto& fds = turnDepth_ == 0 ? pollFds_ : nested;
  struct Depth {
    int& d;
    ~Depth() { --d; }
  } depth{++turnDepth_};
  fds.clear();
  fds.push_back({wakeFd_, POLLIN, 0});
  for (const auto& [fd, fn] : watched_) fds.push_back({fd, POLLIN, 0});
  int timeout = NextTimeoutMs();
  {
    std::lock_guard lock(postMutex_);
    // Pending posted tasks make the poll return at once.
    if (!posted_.empty()) timeout = 0;
  }
  if (maxWaitMs >= 0 && (timeout < 0 || timeout > maxWaitMs)) timeout = maxWaitMs;
  int n = poll(fds.data(), fds.size(), timeout);
  if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  // Draining the eventfd stops it from staying readable and waking every later turn; an
  // interrupted poll falls through to posted tasks and timers.
  if (n > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t v;
    ssize_t r = read(wakeFd_, &v, sizeof v);
    (void)r;
  }
  RunPosted();
  if (n > 0) {
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = watched_.find(fds[i].fd);
      if (it == watched_.end()) continue;  // unwatched by an earlier handler
      std::shared_ptr<Task> fn = it->second;
      (*fn)();
    }
  }
  FireDueTimers();
}

void PollLoop::Run() {
  owner_ = std::this_thread::get_id();
  while (!quit_.load()) RunOnce(-1);
  // Resetting quit_ lets the loop run again after a Quit.
  quit_ = false;
}

void PollLoop::Quit() {
  quit_ = true;
  Wake();
}

bool PollLoop::RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
  owner_ = std::this_thread::get_id();
  std::uint64_t end = MonotonicMs() + timeoutMs;
  while (!pred()) {
    std::uint64_t now = MonotonicMs();
    if (now >= end) return pred();
    // Turns last at most 50 ms, so pred is rechecked at least that often; at the deadline pred's
    // own last answer is returned.
    RunOnce(static_cast<int>(std::min<std::uint64_t>(end - now, 50)));
  }
  return true;
}

}  // namespace murvik::platform
