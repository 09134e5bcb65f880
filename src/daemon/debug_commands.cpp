/*
 * Runs the test, info and scan diagnosis commands on one module. The arguments are parsed, the
 * configuration is loaded into a core on a poll loop, and the named module's session is started
 * and awaited until it is ready. A TDebugTest then runs the chosen button action, with lines on
 * stdout and errors on stderr. A termination signal, read from a descriptor opened before the
 * session starts, ends the wait or the action with exit 0, and finish stops a still-running
 * session and waits up to 1 s for its goodbye.
 */
#include "daemon/debug_commands.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/core.h"
#include "daemon/session_setup.h"
#include "diagnostics/server_log.h"
#include "platform/net.h"
#include "platform/poll_loop.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "probe/debug_test.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"
#include "tunnel/client_state_text.h"

namespace murvik {

namespace {

constexpr int kDefaultWaitSeconds = 30;

// device selects the address handed to the test: the one TDebugTest proposes, deviceAddress, or
// none.
struct DebugOptions {
  std::string module;
  enum { kProposed, kGiven, kNone } device = kProposed;
  std::uint32_t deviceAddress = 0;  // network byte order
  int waitSeconds = kDefaultWaitSeconds;
};

// nullopt when the arguments are good, else the exit code after the reason on stderr.
std::optional<int> Parse(const std::string& command, const std::vector<std::string>& args, DebugOptions& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value by advancing i; nullptr when the option is last.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    // --device and --no-device are only for test; given to info or scan they reach the
    // unknown-option branch.
    if (command == "test" && a == "--device") {
      const std::string* v = value();
      const std::optional<std::uint32_t> address = v ? platform::ParseIpv4(*v) : std::nullopt;
      // An address that does not parse, or parses to 0, is refused.
      if (!address || *address == 0) {
        std::fprintf(stderr, "murvikd: --device wants an IPv4 address like 192.168.1.20\n");
        return 2;
      }
      o.device = DebugOptions::kGiven;
      o.deviceAddress = *address;
    } else if (command == "test" && a == "--no-device") {
      o.device = DebugOptions::kNone;
    } else if (a == "--wait") {
      const std::string* v = value();
      char* end = nullptr;
      const long seconds = v ? std::strtol(v->c_str(), &end, 10) : 0;
      // Refuses a missing or empty value and trailing characters ('30s' stops end at 's'), and
      // anything outside 1..3600.
      if (!v || v->empty() || *end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "murvikd: --wait wants seconds from 1 to 3600\n");
        return 2;
      }
      o.waitSeconds = static_cast<int>(seconds);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "murvikd: unknown option '%s' for %s (see --help)\n", a.c_str(), command.c_str());
      return 2;
    } else if (o.module.empty()) {
      o.module = a;
    } else {
      std::fprintf(stderr, "murvikd: %s takes one module name\n", command.c_str());
      return 2;
    }
  }
  if (o.module.empty()) {
    std::fprintf(stderr, "murvikd: %s needs the name of a module\n", command.c_str());
    return 2;
  }
  return std::nullopt;
}

// The first module with that name; any later module with the same name is never used.
TClient* FindModule(TClientMgr& mgr, const std::string& name) {
  for (int i = 0; i < mgr.Count(); ++i)
    if (mgr.At(i)->NAME == name) return mgr.At(i);
  return nullptr;
}

}  // namespace

bool IsDebugCommand(const std::string& word) { return word == "test" || word == "info" || word == "scan"; }

int RunDebugCommand(const std::string& command, const std::vector<std::string>& args) {
  DebugOptions options;
  if (const auto bad = Parse(command, args, options)) return *bad;
  // Opened before the session starts; the loop watches it below.
  const int signalFd = platform::OpenTerminationSignalFd();
  if (signalFd < 0) {
    std::perror("murvikd: cannot watch termination signals");
    return 1;
  }
  platform::PollLoop loop;
  TCore core(loop, TCore::Options{"", true, StderrMessage});
  LoadSettingsOrKeepDefaults(core);
  ServerLog().Open(TServerLog::kSourceId);
  SessionSetup setup;
  // A failure code of 1 is answered as 2, the bad-configuration code; other codes pass through.
  if (const auto failed = LoadForSessions(core, setup)) return EndWith(*failed == 1 ? 2 : *failed, core);
  TClient* session = FindModule(core.Sessions(), options.module);
  if (!session) {
    std::fprintf(stderr, "murvikd: no module named '%s' in %s\n", options.module.c_str(), setup.configPath.c_str());
    return EndWith(2, core);
  }
  PrepareNamesFor(core, {session});

  bool signalled = false;
  // Only records the signal; every wait below checks signalled and returns.
  loop.WatchFd(signalFd, [&] {
    std::fprintf(stderr, "murvikd: signal %d, stopping\n", platform::ReadTerminationSignal(signalFd));
    signalled = true;
  });
  // Stops the session only while it runs, waits up to 1000 ms for the goodbyes, then clears the
  // sessions before EndWith.
  auto finish = [&](int exitCode) {
    if (session->IsRunning()) {
      TClient::StopSessions({session});
      loop.RunUntil([&core] { return core.GoodbyesSent(); }, 1000);
    }
    core.Sessions().Clear();
    return EndWith(exitCode, core);
  };
  auto line = [session](const std::string& state) {
    return platform::EscapeControls(session->NAME + " (SN:" + session->SN + "): " + state);
  };

  // A module that cannot start gets its state line and exit 1.
  if (!session->Start()) {
    std::printf("%s\n", line(ClientStateText(*session)).c_str());
    return finish(1);
  }
  // Waits at most waitSeconds (30 gives 30000 ms), ending early on a signal, on the session
  // stopping, or when SessionReady answers true.
  loop.RunUntil([&] { return signalled || !session->IsRunning() || TDebugTest::SessionReady(*session); },
                static_cast<std::uint32_t>(options.waitSeconds) * 1000);
  if (signalled) return finish(0);
  // Timed out or stopped on its own: the state line, the reason and exit 1.
  if (!TDebugTest::SessionReady(*session)) {
    std::printf("%s\n", line(ClientStateText(*session)).c_str());
    std::fprintf(stderr, "murvikd: %s did not come online within %d s\n", options.module.c_str(), options.waitSeconds);
    return finish(1);
  }

  TDebugTest::Host host;
  host.writeLine = [](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  // kGiven answers the --device address, kNone answers no device, and kProposed answers the
  // address TDebugTest proposes.
  host.askDeviceAddress = [&options](std::uint32_t proposed) -> std::optional<std::uint32_t> {
    switch (options.device) {
      case DebugOptions::kGiven: return options.deviceAddress;
      case DebugOptions::kNone: return std::nullopt;
      default: return proposed;
    }
  };
  host.showError = [](const std::string& text) { std::fprintf(stderr, "murvikd: %s\n", text.c_str()); };
  {
    TDebugTest work(loop, host);
    work.SetSession(session);
    std::function<bool()> busy;
    if (command == "test") {
      work.btnTestClick();
      busy = [&work] { return work.TestRunning(); };
    } else if (command == "info") {
      work.btnQueryConfClick();
      busy = [&work] { return work.QueryPending(); };
    } else {
      work.btnScanDeviceClick();
      busy = [&work] { return work.ScanRunning(); };
    }
    // Each command ends by itself: the test after its stages, the query after 1.5 s at most, the
    // scan after four attempts per address.
    while (busy() && !signalled) loop.RunUntil([&] { return !busy() || signalled; }, 1000);
    work.Close();
  }
  return finish(0);
}

}  // namespace murvik
