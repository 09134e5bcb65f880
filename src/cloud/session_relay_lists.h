#pragma once
// The relay lists that starting sessions ask their login server for: one request per host at a
// time, answered to every session that asked meanwhile, and a host that just failed is not asked
// again for a minute. The requests run on workers; the answers arrive on the loop thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/record_items.h"
#include "platform/shared_requests.h"

namespace murvik {

class TSessionRelayLists {
 public:
  // The relay list service's result (0 or -1) and list; worker thread.
  using Fetch = std::function<int(const std::string& host, std::vector<TransServerItem>& list)>;
  using Answer = std::pair<int, std::vector<TransServerItem>>;

  // The real service by default, giving up once work is shut down.
  TSessionRelayLists(platform::EventLoop& loop, platform::BackgroundWork& work, Fetch fetch = nullptr);

  // Loop thread; then runs on the loop thread, at once for a host that failed within the minute.
  void Ask(const std::string& host, std::function<void(const Answer&)> then);

 private:
  platform::EventLoop& loop_;
  Fetch fetch_;
  platform::SharedRequests<Answer> requests_;
  std::map<std::string, std::uint32_t> failedAt_;
};

}  // namespace murvik
