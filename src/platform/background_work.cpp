#include "platform/background_work.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace murvik::platform {

// Outlives the owner while detached workers still hold it.
struct BackgroundWork::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  EventLoop* loop = nullptr;  // null once shut down
  int running = 0;
  std::atomic<bool> cancelled{false};
};

namespace {
void Finish(const std::shared_ptr<BackgroundWork::Shared>& shared, EventLoop::Task then) {
  {
    std::lock_guard lock(shared->mutex);
    // Posted under the lock, so Shutdown never returns while a post into its loop is under way.
    if (then && shared->loop != nullptr) shared->loop->Post(std::move(then));
    --shared->running;
  }
  shared->idle.notify_all();
}
}  // namespace

BackgroundWork::BackgroundWork(EventLoop& loop) : shared_(std::make_shared<Shared>()) { shared_->loop = &loop; }

BackgroundWork::~BackgroundWork() { Shutdown(); }

bool BackgroundWork::Run(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loop == nullptr) return false;
    ++shared_->running;
  }
  try {
    std::thread([shared = shared_, job = std::move(job)] {
      EventLoop::Task then;
      try {
        then = job();
      } catch (...) {
        // A job that throws has no outcome; the owner's own timers cover what never answers.
      }
      Finish(shared, std::move(then));
    }).detach();
  } catch (const std::system_error&) {
    Finish(shared_, nullptr);
    return false;
  }
  return true;
}

const std::atomic<bool>& BackgroundWork::Cancelled() const { return shared_->cancelled; }

int BackgroundWork::Running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

void BackgroundWork::Shutdown(std::uint32_t waitMs) {
  std::unique_lock lock(shared_->mutex);
  shared_->loop = nullptr;
  shared_->cancelled = true;
  shared_->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return shared_->running == 0; });
}

}  // namespace murvik::platform
