#pragma once
// The cloud-state worker: logs in to the account service as the service account and asks, every
// two seconds, for the state of the modules that use the default login server, publishing the
// serial numbers asked about and their state codes for the main window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/http_client.h"

namespace murvik {

// What the worker publishes; the texts under `lock`, one line (CR LF) per module.
struct TCloudState {
  std::mutex lock;
  std::string CloudSNList;
  std::string CloudStateList;
  std::atomic<int> workerState{0};  // 0 not logged in to the service, 1 logged in
};

struct TCloudStateTiming {
  std::chrono::milliseconds afterPoll{2000};
  std::chrono::milliseconds afterFailedLogin{2000};
  std::chrono::milliseconds withoutModules{200};
};

class TCloudStateWorker {
 public:
  // The serial numbers of the modules on the default login server, in session order. Called on
  // the worker thread: the provider takes care of its own exclusion.
  using SerialNumbers = std::function<std::vector<std::string>()>;

  using Timing = TCloudStateTiming;

  TCloudStateWorker(std::string cloudHost, SerialNumbers serialNumbers, TCloudState& published,
                    TwhSession settings = {}, Timing timing = {});
  ~TCloudStateWorker();  // stops
  TCloudStateWorker(const TCloudStateWorker&) = delete;
  TCloudStateWorker& operator=(const TCloudStateWorker&) = delete;

  void Start();
  // Ends the worker, cutting a wait short; a request under way runs to its end or time limit.
  void Stop();

 private:
  void Run();
  void LoginPass();
  void PollPass();
  // Waits, or less when stopped; answers false once stopping.
  bool Sleep(std::chrono::milliseconds duration);

  const std::string cloudHost_;
  const SerialNumbers serialNumbers_;
  TCloudState& published_;
  const Timing timing_;
  ZnWinHTTP http_;
  std::string sid_;
  std::string addr_;
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace murvik
