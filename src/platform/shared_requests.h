#pragma once
// Requests that many sessions make at once and that one worker job can answer for all of them
// (the device lists, a login server's relay list). Loop thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/background_work.h"

namespace murvik::platform {

template <typename Answer>
class SharedRequests {
 public:
  using Then = std::function<void(const Answer&)>;
  using Job = std::function<Answer()>;  // runs on a worker

  SharedRequests(EventLoop& loop, BackgroundWork& work) : loop_(loop), work_(work) {}
  SharedRequests(const SharedRequests&) = delete;
  SharedRequests& operator=(const SharedRequests&) = delete;

  // then runs on the loop thread with the answer of a job for key. With fresh set, only a job
  // that starts after this call counts (one already running answers the askers before it).
  void Ask(const std::string& key, bool fresh, Job job, Then then) {
    MURVIK_ON_LOOP_THREAD(loop_);
    Slot& slot = slots_[key];
    if (slot.running && !fresh) {
      slot.current.push_back(std::move(then));
      return;
    }
    slot.next.push_back(std::move(then));
    slot.nextJob = std::move(job);
    if (!slot.running) StartNext(key);
  }

 private:
  struct Slot {
    bool running = false;
    std::vector<Then> current;  // answered by the running job
    std::vector<Then> next;     // answered by the job after it
    Job nextJob;
  };

  void StartNext(const std::string& key) {
    Slot& slot = slots_[key];
    if (slot.next.empty()) {
      slots_.erase(key);
      return;
    }
    slot.running = true;
    slot.current = std::move(slot.next);
    slot.next.clear();
    Job job = std::move(slot.nextJob);
    std::weak_ptr<int> alive = alive_;
    auto run = [this, key, job, alive]() -> EventLoop::Task {
      auto answer = std::make_shared<Answer>(job());
      return [this, key, answer, alive] {
        if (!alive.expired()) Finish(key, *answer);
      };
    };
    if (!work_.Run(run)) loop_.Post(run());  // no worker to be had: the wait happens here
  }

  void Finish(const std::string& key, const Answer& answer) {
    Slot& slot = slots_[key];
    std::vector<Then> served = std::move(slot.current);
    slot.current.clear();
    slot.running = false;
    StartNext(key);
    for (auto& then : served) then(answer);
  }

  EventLoop& loop_;
  BackgroundWork& work_;
  std::map<std::string, Slot> slots_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murvik::platform
