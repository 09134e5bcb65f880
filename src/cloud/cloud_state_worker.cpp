/*
 * One thread alternates between logging in and polling, chosen by the published workerState. At 0
 * it posts the service login; a reply starting OK with SID and ADDR stores them and sets the state
 * to 1. At 1 it posts the serial numbers, one per CR LF line, and publishes the request and the
 * parsed states under the lock, or drops back to 0. Stop sets a flag under stopMutex_, wakes any
 * Sleep and joins.
 */
#include "cloud/cloud_state_worker.h"

#include "cloud/group_api.h"
#include "cloud/reply_lines.h"

namespace murvik {

TCloudStateWorker::TCloudStateWorker(std::string cloudHost, SerialNumbers serialNumbers, TCloudState& published,
                                     TwhSession settings, Timing timing)
    : cloudHost_(std::move(cloudHost)),
      serialNumbers_(std::move(serialNumbers)),
      published_(published),
      timing_(timing) {
  // The user agent is set here, replacing whatever the settings carried.
  settings.userAgent = "DlxHTTP";
  http_.Session() = std::move(settings);
}

TCloudStateWorker::~TCloudStateWorker() { Stop(); }

void TCloudStateWorker::Start() {
  // Starting while the thread runs does nothing. Clearing stopping_ lets a stopped worker start
  // again.
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void TCloudStateWorker::Stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TCloudStateWorker::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(stopMutex_);
  // wait_for with a predicate is true when stopping_ became true, so the negation answers false
  // once stopping.
  return !stopSignal_.wait_for(lock, duration, [this] { return stopping_; });
}

void TCloudStateWorker::Run() {
  for (;;) {
    {
      std::lock_guard lock(stopMutex_);
      if (stopping_) return;
    }
    if (published_.workerState.load() == 0)
      LoginPass();
    else
      PollPass();
  }
}

void TCloudStateWorker::LoginPass() {
  std::string reply;
  const int r = HttpPost(http_, GroupLoginUrl(cloudHost_), ServiceLoginBody(), "text/plain", reply);
  const auto lines = SplitReplyLines(reply);
  auto sid = ReplyValue(lines, "SID");
  auto addr = ReplyValue(lines, "ADDR");
  // A login that names no service to ask is as good as a refused one.
  if (r != 200 || lines.empty() || lines[0] != "OK" || !sid || !addr) {
    Sleep(timing_.afterFailedLogin);
    return;
  }
  sid_ = std::move(*sid);
  addr_ = std::move(*addr);
  published_.workerState.store(1);
}

void TCloudStateWorker::PollPass() {
  std::string request;
  for (const auto& sn : serialNumbers_()) request += sn + "\r\n";
  if (request.empty()) {
    Sleep(timing_.withoutModules);
    return;
  }
  std::string reply;
  const int r = HttpPost(http_, ModuleStatesUrl(TGroupLogin{sid_, addr_}), request, "text/plain", reply);
  // A non-200 status or an unreadable list sets the state back to 0, and the next round logs in
  // again without sleeping.
  const auto states = r == 200 ? ModuleStateList(reply) : std::nullopt;
  if (!states) {
    published_.workerState.store(0);
    return;
  }
  {
    std::lock_guard lock(published_.lock);
    // The exact request text is kept, so its serial number lines pair with the state lines.
    published_.CloudSNList = request;
    published_.CloudStateList = *states;
  }
  Sleep(timing_.afterPoll);
}

}  // namespace murvik
