/*
 * Implements murvikd's entry point: RunDaemon first hands relay, cloud and diagnosis commands to
 * their own runners, otherwise parses the options, builds a TCore on a poll loop, loads the
 * settings and the configuration, and starts the named modules. A termination-signal descriptor is
 * opened before any session starts; it is polled between module starts and watched by the loop
 * afterwards. Every 200 ms a report prints one line per started module whose state key changed.
 * The run ends on a signal (exit 0) or when no started session is running (exit 1), and
 * StopAndReport then sends the goodbyes and waits for them.
 */
#include "daemon/daemon_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "config/config_file.h"
#include "daemon/cloud_commands.h"
#include "daemon/command_config.h"
#include "daemon/debug_commands.h"
#include "daemon/relay_commands.h"
#include "daemon/session_setup.h"
#include "diagnostics/server_log.h"
#include "diagnostics/stack_listing.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "tunnel/client_mgr.h"
#include "tunnel/client_state_text.h"

namespace murvik {

namespace {

const char* kUsage =
    "Usage: murvikd [options] NAME... | '*'\n"
    "\n"
    "Starts the sessions of the configured modules named on the command line ('*' starts every\n"
    "module) and prints one line whenever a module's state changes:\n"
    "  NAME (SN:12345678901): <state>\n"
    "SIGINT or SIGTERM stops every session (with its goodbye to the server) and exits 0; when every\n"
    "started session has stopped on its own (a refusal), murvikd exits 1.\n"
    "\n"
    "Options:\n"
    "  --home DIR       configuration directory (default: $MURVIK_HOME, else ~/.config/murvik3);\n"
    "                   it holds MURVIK3.xml, MURVIK3.INI and the key store\n"
    "  --log-port N     UDP port on 127.0.0.1 for the debug log datagrams (default 910)\n"
    "  -v, --verbose    also print every debug log line to stderr\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "  murvikd [--home DIR] relays NAME        the relays offered for module NAME, its current one marked\n"
    "  murvikd [--home DIR] set-relay NAME ID  moves module NAME to relay ID (the module must be idle)\n"
    "\n"
    "Diagnosis of one module (its session starts, and the command runs once it is online):\n"
    "  murvikd [--home DIR] test NAME [--device IP | --no-device] [--wait S]\n"
    "                                  ten relay echoes, ten module pings and, with the network port\n"
    "                                  enabled, ten ICMP pings of the device (default: the selected\n"
    "                                  device, else IPMIN), with the three summaries\n"
    "  murvikd [--home DIR] info NAME [--wait S]   the module's version, port, Wi-Fi, mobile and cloud lines\n"
    "  murvikd [--home DIR] scan NAME [--wait S]   the addresses of the network port's range that answer\n"
    "      --wait S gives the module S seconds to come online (default 30); exit 1 when it does not\n"
    "\n"
    "Group account (the account service of CLOUDHOST= in MURVIK3.INI, trusted through CAFILE=):\n"
    "  murvikd [--home DIR] login GROUP [PASSWORD]  logs in and remembers the login for upload and\n"
    "                                  download; without PASSWORD it is read from standard input, which\n"
    "                                  is safer: other users can see a command line's arguments\n"
    "  murvikd [--home DIR] upload [--yes]     sends MURVIK3.xml to the group account\n"
    "  murvikd [--home DIR] download [--yes]   replaces MURVIK3.xml with the group account's copy; refused\n"
    "                                  while a murvikd runs sessions of this configuration directory\n"
    "      --yes answers the confirmation question; without it murvikd asks at a terminal [y/N]\n"
    "      and answers no when standard input is not one\n"
    "  murvikd [--home DIR] change-password   changes the remembered group's password: the new one\n"
    "                                  twice on standard input, 8 to 15 letters and digits\n"
    "  murvikd [--home DIR] cloud-state [--watch]  prints the service's state of every module on the\n"
    "                                  default login server as soon as it answered (exit 1 when it gave\n"
    "                                  no states within 15 s): NAME (SN:...): 在线 | 忙 | 离线 | ?\n"
    "      --watch keeps going and prints a line whenever a state changes, until SIGINT or SIGTERM\n"
    "\n"
    "These commands exit 0 when done, 1 when refused, not confirmed, not logged in or the service\n"
    "is unreachable, 2 for a bad command line or configuration (upload: no MURVIK3.xml).\n";

// Filled by ParseOptions; modules keeps every non-option word in order, and only its first entry
// is compared with '*'.
struct Options {
  std::string home;
  int logPort = 910;
  bool verbose = false;
  std::vector<std::string> modules;
};

// Answers -1 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value by advancing i, so the loop does not read it
    // again; when the option is the last argument it reports the missing value and answers
    // nullptr, and the caller exits 2.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "murvikd: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    // --help and --version end parsing at once with 0, even when a bad option or no module name
    // follows.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("murvikd %s\n", MURVIK_VERSION);
      return 0;
    } else if (a == "--home") {
      const char* v = value("--home");
      if (!v) return 2;
      o.home = v;
    } else if (a == "--log-port") {
      const char* v = value("--log-port");
      if (!v) return 2;
      char* end = nullptr;
      long p = std::strtol(v, &end, 10);
      // Refuses an empty value, trailing characters and ports outside 1..65535: for '91x' end
      // stops at 'x', and '0' is below the range.
      if (*v == '\0' || *end != '\0' || p < 1 || p > 65535) {
        std::fprintf(stderr, "murvikd: --log-port wants a port number, not '%s'\n", v);
        return 2;
      }
      o.logPort = static_cast<int>(p);
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "murvikd: unknown option '%s' (see --help)\n", a.c_str());
      return 2;
    } else {
      o.modules.push_back(a);
    }
  }
  // -1 is answered only when at least one module word was given.
  if (o.modules.empty()) {
    std::fputs("murvikd: name the modules to start, or '*' for all (see --help)\n", stderr);
    return 2;
  }
  return -1;
}

// Names come from the file and relay titles from the server: neither may forge a line.
std::string Line(const TClient& s, const std::string& state) {
  return platform::EscapeControls(s.NAME + " (SN:" + s.SN + "): " + state);
}

// Every goodbye first, then one line for each session that was still running; the repeated
// goodbyes go out before this returns.
void StopAndReport(platform::PollLoop& loop, TCore& core, const std::vector<TClient*>& started) {
  // Only sessions still running are stopped and printed, so one that already stopped on its own
  // gets no second line here.
  std::vector<TClient*> running;
  for (TClient* s : started)
    if (s->IsRunning()) running.push_back(s);
  TClient::StopSessions(running);
  for (TClient* s : running) std::printf("%s\n", Line(*s, ClientStateText(*s)).c_str());
  std::fflush(stdout);
  // Runs the loop for at most 1000 ms so the goodbyes can go out, ending early once
  // core.GoodbyesSent() answers true.
  loop.RunUntil([&core] { return core.GoodbyesSent(); }, 1000);
}

// The relay list and cloud commands, named by the first word that is not an option; nullopt for none.
std::optional<int> RunSubcommandIfNamed(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string home;
  std::size_t i = 0;
  // Skips leading options to find the command word: --home and --log-port also skip their value,
  // only --home's value is kept, and any other dash word counts as one. For 'murvikd --home /tmp/h
  // upload --yes', i stops at 'upload' and home is '/tmp/h'.
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
    // These are left to ParseOptions, which prints the text and answers 0.
    if (words[i] == "--help" || words[i] == "-h" || words[i] == "--version") return std::nullopt;
    const bool takesValue = words[i] == "--home" || words[i] == "--log-port";
    if (takesValue && i + 1 < words.size() && words[i] == "--home") home = words[i + 1];
    i += takesValue ? 2 : 1;
  }
  // Also reached when --home or --log-port is last without a value; ParseOptions then reports it.
  if (i >= words.size()) return std::nullopt;
  if (IsDebugCommand(words[i])) {
    // Set before the command runs, so the paths it reads come from the chosen directory.
    if (!home.empty()) setenv("MURVIK_HOME", home.c_str(), 1);
    return RunDebugCommand(words[i], std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end()));
  }
  const bool relay = words[i] == "relays" || words[i] == "set-relay";
  if (!relay && !IsCloudCommand(words[i])) return std::nullopt;
  if (!home.empty()) setenv("MURVIK_HOME", home.c_str(), 1);
  // Messages go to stderr until a command installs a handler of its own.
  SetMessageHandler(StderrMessage);
  TGlobalConf settings;
  std::string confError;
  // A missing file keeps the defaults; an unusable value is reported and the command still runs
  // with the default for it.
  if (!settings.Load(SettingsFilePath(), &confError))
    std::fprintf(stderr, "murvikd: %s: %s (defaults kept)\n", SettingsFilePath().c_str(), confError.c_str());
  const std::vector<std::string> args(words.begin() + static_cast<long>(i) + 1, words.end());
  return relay ? RunRelayCommand(words[i], args, settings) : RunCloudCommand(words[i], args, settings);
}

}  // namespace

int RunDaemon(int argc, char** argv) {
  // Tried first, so a subcommand's own arguments never reach ParseOptions.
  if (const auto rc = RunSubcommandIfNamed(argc, argv)) return *rc;
  Options opt;
  int rc = ParseOptions(argc, argv, opt);
  // ParseOptions answers -1 to go on; any code from 0 up ends the run here.
  if (rc >= 0) return rc;
  // Set before the core and the configuration are loaded, so both read from this directory.
  if (!opt.home.empty()) setenv("MURVIK_HOME", opt.home.c_str(), 1);

  StartExceptionStackTracking();
  InstallFatalSignalHandlers();
  if (opt.verbose) {
    SetLogObserver([](int level, std::string_view text) {
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      std::fprintf(stderr, "[%d] %s\n", level, platform::EscapeControls(text).c_str());
    });
  }

  const int signalFd = platform::OpenTerminationSignalFd();
  if (signalFd < 0) {
    std::perror("murvikd: cannot watch termination signals");
    return 1;
  }

  platform::PollLoop loop;
  // The poll loop's clock is safe to read from any thread: serial data may skip the loop.
  TCore core(loop, TCore::Options{"", true, StderrMessage});
  LoadSettingsOrKeepDefaults(core);
  ServerLog().Open(TServerLog::kSourceId, static_cast<std::uint16_t>(opt.logPort));

  TClientMgr& mgr = core.Sessions();
  SessionSetup setup;
  // Returns the failure code before any module starts.
  if (const auto failed = LoadForSessions(core, setup)) return *failed;
  const std::string& path = setup.configPath;
  {
    std::vector<TClient*> named;
    for (int i = 0; i < mgr.Count(); ++i)
      if (opt.modules.front() == "*" ||
          std::find(opt.modules.begin(), opt.modules.end(), mgr.At(i)->NAME) != opt.modules.end())
        named.push_back(mgr.At(i));
    // Only the modules that will be started are prepared, and before any of them starts.
    PrepareNamesFor(core, named);
  }

  // A termination request during a long start-up ends it between two modules.
  int pendingSignal = 0;
  std::vector<TClient*> started;
  auto startOne = [&](TClient* s) {
    // Once a signal has been read, every later module is skipped; a module already running, as
    // when its name is given twice, is not started again.
    if (pendingSignal == 0) pendingSignal = platform::ReadTerminationSignal(signalFd);
    if (pendingSignal != 0 || s->IsRunning()) return;
    // A module that fails to start gets its state line at once and stays out of started, so it
    // never counts for the exit code.
    if (s->Start())
      started.push_back(s);
    else
      std::printf("%s\n", Line(*s, ClientStateText(*s)).c_str());
  };
  // With '*' first, any other names on the line are ignored.
  if (opt.modules.front() == "*") {
    for (int i = 0; i < mgr.Count(); ++i) startOne(mgr.At(i));
  } else {
    for (const auto& name : opt.modules) {
      bool any = false;
      // There is no break: every module carrying the name is started, not only the first.
      for (int i = 0; i < mgr.Count(); ++i) {
        if (mgr.At(i)->NAME == name) {
          any = true;
          startOne(mgr.At(i));
        }
      }
      // An unknown name is only reported; the other names still start.
      if (!any) std::fprintf(stderr, "murvikd: no module named '%s' in %s\n", name.c_str(), path.c_str());
    }
  }
  std::fflush(stdout);
  // A signal during start-up stops what did start and exits 0, as a signal later does.
  if (pendingSignal != 0) {
    std::fprintf(stderr, "murvikd: signal %d during start-up, stopping\n", pendingSignal);
    StopAndReport(loop, core, started);
    return EndWith(0, core);
  }
  // Nothing to stop or report: exit 1.
  if (started.empty()) {
    std::fputs("murvikd: no session started\n", stderr);
    return EndWith(1, core);
  }

  // Report like the module frame refreshes: every 200 ms, one line per change of state.
  std::map<TClient*, std::string> shown;
  int exitCode = 0;
  // Compares ClientStateKey, not the printed text. shown[s] starts as an empty string, so the
  // first call prints every module whose key is not empty.
  auto report = [&] {
    bool anyRunning = false;
    for (TClient* s : started) {
      std::string key = ClientStateKey(*s);
      if (shown[s] != key) {
        shown[s] = key;
        std::printf("%s\n", Line(*s, ClientStateText(*s)).c_str());
        std::fflush(stdout);
      }
      anyRunning |= s->IsRunning();
    }
    // Every started session has stopped by itself: the loop ends with exit 1.
    if (!anyRunning) {
      exitCode = 1;
      loop.Quit();
    }
  };
  // Called once before the loop, so the first lines do not wait 200 ms.
  report();
  const auto reportTimer = loop.AddTimer(200, report);
  loop.WatchFd(signalFd, [&] {
    int sig = platform::ReadTerminationSignal(signalFd);
    std::fprintf(stderr, "murvikd: signal %d, stopping\n", sig);
    // A signal is the normal end of a run, answered with 0.
    exitCode = 0;
    loop.Quit();
  });
  loop.Run();
  // The sessions stopped now did not stop on their own.
  loop.CancelTimer(reportTimer);
  StopAndReport(loop, core, started);
  mgr.Clear();

  return EndWith(exitCode, core);
}

}  // namespace murvik
