#pragma once
// Work that can wait (name look-ups, HTTP requests, the device tools) runs on short-lived worker
// threads, never on the loop thread; what the loop must do with the outcome comes back by Post.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace murvik::platform {

class BackgroundWork {
 public:
  // The job runs on a worker and answers the task that the loop then runs (or nothing).
  using Job = std::function<EventLoop::Task()>;

  explicit BackgroundWork(EventLoop& loop);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Any thread. False when no worker could be started (nothing ran), or after Shutdown.
  bool Run(Job job);
  // Set by Shutdown; long jobs look at it to give up early.
  const std::atomic<bool>& Cancelled() const;
  // Jobs still running.
  int Running() const;
  // No outcome reaches the loop from now on. Waits up to waitMs for running jobs and leaves the
  // rest to end on their own: a name look-up cannot be interrupted.
  void Shutdown(std::uint32_t waitMs = 500);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace murvik::platform
