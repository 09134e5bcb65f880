#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state_name.h"
#include "cloud/cloud_state_worker.h"
#include "cloud/group_api.h"
#include "cloud/reply_lines.h"
#include "config/config_file.h"
#include "config/decimal.h"
#include "config/global_conf.h"
#include "daemon/cloud_commands.h"
#include "daemon/command_config.h"
#include "platform/poll_loop.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"

namespace murvik {

namespace {

// How long the first state list may take: a few of the worker's login and poll rounds.
constexpr std::uint64_t kFirstStatesLimitMs = 15000;

struct Module {
  std::string name, sn;
};

// Each module's word, or nullopt before the worker published a list. The list answers the
// serial numbers in the order they were asked, which is the modules' order.
std::optional<std::vector<std::string>> StateTexts(TCloudState& published, std::size_t count) {
  std::string states;
  {
    std::lock_guard lock(published.lock);
    if (published.CloudSNList.empty()) return std::nullopt;
    states = published.CloudStateList;
  }
  const auto lines = SplitReplyLines(states);
  std::vector<std::string> texts(count, "?");
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    std::int32_t code = 0;
    if (ParseDecimalInt32(TrimBlanks(lines[i]), &code)) texts[i] = CloudStateName(code);
  }
  return texts;
}

}  // namespace

int RunCloudStateCommand(const std::vector<std::string>& args, const TGlobalConf& settings) {
  bool watch = false;
  for (const auto& a : args) {
    if (a != "--watch") {
      std::fprintf(stderr, "murvikd: unknown argument '%s'\nUsage: murvikd [--home DIR] cloud-state [--watch]\n",
                   a.c_str());
      return 2;
    }
    watch = true;
  }
  TClientMgr mgr;
  if (const auto failed = LoadConfigForCommand(mgr)) return *failed;
  const std::string path = ConfigFilePath();
  // The service knows the modules of the default login server only, by serial number.
  std::vector<Module> modules;
  std::vector<std::string> sns;
  for (int i = 0; i < mgr.Count(); ++i) {
    if (!mgr.At(i)->LOGNAME.empty() || mgr.At(i)->SN.empty()) continue;
    modules.push_back({mgr.At(i)->NAME, mgr.At(i)->SN});
    sns.push_back(mgr.At(i)->SN);
  }
  mgr.Clear();
  if (modules.empty()) {
    std::fprintf(stderr, "murvikd: no module in %s uses the default login server\n", path.c_str());
    return 1;
  }

  // Before the worker's thread starts, so the signals reach the descriptor and nobody else.
  const int signalFd = watch ? platform::OpenTerminationSignalFd() : -1;
  if (watch && signalFd < 0) {
    std::perror("murvikd: cannot watch termination signals");
    return 1;
  }
  const std::string host = settings.cloudApiHost;
  TwhSession http;
  http.caFile = settings.caFile;
  // A stop waits for a request under way: keep that short for a command line.
  http.connectTimeoutS = 10;
  http.stallTimeoutS = 10;
  TCloudState published;
  TCloudStateWorker worker(
      host, [sns] { return sns; }, published, http);
  worker.Start();

  platform::PollLoop loop;
  const std::uint64_t limit = platform::MonotonicMs() + kFirstStatesLimitMs;
  std::vector<std::string> shown;
  bool warned = false;
  int exitCode = 0;
  loop.AddTimer(200, [&] {
    const auto texts = StateTexts(published, modules.size());
    if (!texts) {
      if (warned || platform::MonotonicMs() < limit) return;
      std::fprintf(stderr, "murvikd: the account service at %s gave no module states\n", host.c_str());
      std::fflush(stderr);
      warned = true;
      if (!watch) {
        exitCode = 1;
        loop.Quit();
      }
      return;
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
      if (!shown.empty() && shown[i] == (*texts)[i]) continue;
      const std::string line = modules[i].name + " (SN:" + modules[i].sn + "): " + (*texts)[i];
      std::printf("%s\n", platform::EscapeControls(line).c_str());
    }
    std::fflush(stdout);
    shown = *texts;
    if (!watch) loop.Quit();
  });
  if (watch) {
    loop.WatchFd(signalFd, [&] {
      platform::ReadTerminationSignal(signalFd);
      loop.Quit();
    });
  }
  loop.Run();
  worker.Stop();
  return exitCode;
}

}  // namespace murvik
