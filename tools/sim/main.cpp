// murvik-sim: the login server, an optional relay and the modules behind them, for tests, the
// benchmarks and the demo.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "cloud_commands.h"
#include "cloud_services.h"
#include "commands.h"
#include "options.h"
#include "platform/poll_loop.h"
#include "platform/signals.h"
#include "server.h"

using namespace murvik;

namespace {

// Flushes each line so that a reader on a pipe, where stdout is fully buffered, sees READY and
// each command's reply at once.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// Exits 0 after help, 2 on a command-line error, and 1 when the signal descriptor, the simulator's
// sockets or the web services cannot open; otherwise it exits 0 once the loop ends.
int main(int argc, char** argv) {
  sim::Options options;
  std::string error;
  switch (sim::ParseCommandLine(argc, argv, options, error)) {
    case sim::ParseResult::Help:
      std::fputs(sim::UsageText(), stdout);
      std::fputs(sim::CloudUsageText(), stdout);
      return 0;
    case sim::ParseResult::Error:
      std::fprintf(stderr, "murvik-sim: %s\n(see murvik-sim --help)\n", error.c_str());
      return 2;
    case sim::ParseResult::Run: break;
  }
  if (options.modules.empty()) std::fputs("murvik-sim: no modules configured; every REGISTER is refused\n", stderr);

  // With descriptor 0 closed a socket would take its number and be mistaken for standard input.
  if (fcntl(STDIN_FILENO, F_GETFD) < 0) {
    // open takes the lowest free number, so with 0 closed it lands on 0 and stays open; any higher
    // number means 0 was in use after all, and it is closed again.
    int null = open("/dev/null", O_RDONLY);
    if (null > STDIN_FILENO) close(null);
  }

  // Before any thread exists, so the signals reach only the descriptor.
  const int signalFd = platform::OpenTerminationSignalFd();
  if (signalFd < 0) {
    std::fputs("murvik-sim: cannot watch for termination signals\n", stderr);
    return 1;
  }

  platform::PollLoop loop;
  sim::Simulator simulator(options, loop);
  if (!simulator.Open(error)) {
    std::fprintf(stderr, "murvik-sim: %s\n", error.c_str());
    return 1;
  }

  // The web services write to sockets whose peers may have gone.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<sim::CloudServices> cloud;
  if (options.cloud.AnyService()) {
    std::vector<sim::ModuleAccount> accounts;
    // Each module's sn, password and cloud state are handed to the web services, which are created
    // only when some cloud service is configured.
    for (const auto& m : options.modules) accounts.push_back({m.sn, m.password, m.cloudState});
    cloud = std::make_unique<sim::CloudServices>(options.cloud, accounts, options.bind, simulator.RelayAddress(),
                                                 options.seed);
    if (!cloud->Open(error)) {
      std::fprintf(stderr, "murvik-sim: %s\n", error.c_str());
      return 1;
    }
    // Gives the web services the live states once at start; the 100 ms timer below keeps them
    // current.
    cloud->PublishLiveStates(simulator.LiveStates());
  }

  loop.WatchFd(simulator.Fd(sim::ServerKind::Login), [&] { simulator.OnReadable(sim::ServerKind::Login); });
  if (simulator.HasRelay())
    loop.WatchFd(simulator.Fd(sim::ServerKind::Relay), [&] { simulator.OnReadable(sim::ServerKind::Relay); });
  loop.WatchFd(signalFd, [&] {
    platform::ReadTerminationSignal(signalFd);
    loop.Quit();
  });

  // Holds the bytes of a line that no LF has ended yet, across reads.
  std::string pending;
  loop.WatchFd(STDIN_FILENO, [&] {
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // The demo runs us with standard input closed: its end is not a request to stop.
      loop.UnwatchFd(STDIN_FILENO);
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    // More than 64 KiB with no LF at all is dropped whole with one ERR reply, so one endless line
    // does not keep growing the buffer.
    if (pending.size() > 65536 && pending.find('\n') == std::string::npos) {
      Say("ERR line too long");
      pending.clear();
    }
    // Each complete line is run in turn: a trailing CR is cut, blank lines get no reply, and a
    // line the cloud commands do not take goes to the simulator's commands; each other line gets
    // one reply line.
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      auto cloudResult = sim::RunCloudCommand(cloud.get(), line);
      auto result = cloudResult ? *cloudResult : sim::RunCommand(simulator, line);
      Say(result.reply);
      if (result.quit) loop.Quit();
    }
  });
  // Sweep runs every second and Tick every 100 ms, and each Tick republishes the live states when
  // the web services run.
  loop.AddTimer(1000, [&] { simulator.Sweep(); });
  loop.AddTimer(100, [&] {
    simulator.Tick();
    if (cloud) cloud->PublishLiveStates(simulator.LiveStates());
  });
  // Not a structured binding: clang 14 cannot capture one.
  for (const auto& port : simulator.PortFds())
    loop.WatchFd(port.first, [&loop, backend = port.second] {
      backend->OnReadable();
      // Checked after each read, so the read that failed for good is the last one the loop
      // delivers for that backend.
      if (!backend->Reading()) loop.UnwatchFd(backend->Fd());
    });
  // Announcements are printed before READY, so a reader that waits for READY has already seen
  // them.
  for (const auto& line : simulator.Announcements()) Say(line);
  if (cloud)
    for (const auto& line : cloud->Announcements()) Say(line);

  // READY comes only after every socket has opened and every watch and timer is in place.
  Say("READY login=" + std::to_string(simulator.Port(sim::ServerKind::Login)) +
      " relay=" + std::to_string(simulator.Port(sim::ServerKind::Relay)));
  loop.Run();
  // Reached after quit or a termination signal; the simulator and the web services end as main's
  // scope closes.
  close(signalFd);
  return 0;
}
