/*
 * Answers relay-list questions per host on the loop thread: the fetch runs on a worker through
 * SharedRequests, and a host whose last fetch failed is answered -1 at once for a minute.
 */
#include "cloud/session_relay_lists.h"

#include "cloud/trans_server_mgr.h"

namespace murvik {

namespace {
constexpr std::uint32_t kFailureMemoryMs = 60000;
}  // namespace

TSessionRelayLists::TSessionRelayLists(platform::EventLoop& loop, platform::BackgroundWork& work, Fetch fetch)
    : loop_(loop), fetch_(std::move(fetch)), requests_(loop, work) {
  if (!fetch_) {
    fetch_ = [cancel = &work.Cancelled()](const std::string& host, std::vector<TransServerItem>& list) {
      // A login server whose port 7080 drops packets must not keep a start waiting a minute.
      TTransServerMgr service;
      service.Session().connectTimeoutS = 5;
      service.Session().stallTimeoutS = 5;
      service.Session().cancel = cancel;
      return service.GetServerList(host, list);
    };
  }
}

void TSessionRelayLists::Ask(const std::string& host, std::function<void(const Answer&)> then) {
  if (auto it = failedAt_.find(host); it != failedAt_.end()) {
    // A failure 30 s old is answered at once; one 61 s old is erased and fetched again.
    if (platform::TickDiff(loop_.Now(), it->second) < kFailureMemoryMs) {
      then(Answer{-1, {}});
      return;
    }
    failedAt_.erase(it);
  }
  // The job captures copies of fetch_ and host, and turns a throw or a nonzero result into -1 with
  // an empty list.
  auto job = [fetch = fetch_, host]() {
    Answer answer{-1, {}};
    try {
      answer.first = fetch(host, answer.second);
    } catch (...) {
      answer = Answer{-1, {}};
    }
    if (answer.first != 0) answer.second.clear();
    return answer;
  };
  requests_.Ask(host, false, job, [this, host, then = std::move(then)](const Answer& answer) {
    if (answer.first != 0) failedAt_[host] = loop_.Now();
    then(answer);
  });
}

}  // namespace murvik
