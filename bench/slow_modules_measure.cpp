// Ping round trips of a hundred sessions against murvik-sim, first alone and then while three more
// modules wait on the network (a login server name and a relay name that take 10 s to look up, a
// relay list that takes 10 s to fail), in one run on one loop. Prints one JSON object.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/session_relay_lists.h"
#include "platform/background_work.h"
#include "platform/net.h"
#include "platform/poll_loop.h"
#include "platform/process.h"
#include "platform/shared_requests.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"

using namespace murvik;

namespace {

// kFast is the number of sessions sampled, each with its own module on the first sim. kSlowMs is
// how long both the slow name look-up and the relay list service wait.
constexpr int kFast = 100;
constexpr int kSlowMs = 10000;

// Follows /proc/self/exe and goes up two folders: an executable at /x/build/bench/b gives
// /x/build/tools/sim/murvik-sim.
std::string SimPath() {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path().parent_path() / "tools/sim/murvik-sim").string();
}

// murvik-sim with args; the login and relay ports from its READY line.
struct Sim {
  platform::ChildProcess child;
  std::uint16_t login = 0;
  // The sim is told to pick its own login port (0). Start then reads its output in 50 ms waits,
  // for up to 200 rounds (about 10 s), until a READY line has arrived complete. It is false when
  // the child cannot start or no "READY login=" appears.
  bool Start(std::vector<std::string> args) {
    args.insert(args.begin(), {SimPath(), "--login-port", "0"});
    if (child.Start(args) != 0) return false;
    std::string out;
    // Before READY arrives, find("READY") is npos, and searching for '\n' from npos is npos too,
    // so the loop keeps reading until the READY line's own line end is in.
    for (int i = 0; i < 200 && out.find('\n', out.find("READY")) == std::string::npos; ++i) {
      child.WaitForOutput(50);
      char buf[4096];
      // Drains whatever is waiting, stopping early on a read of zero or less.
      while (child.BytesWaiting() > 0) {
        const long n = child.Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
    const auto at = out.find("READY login=");
    if (at == std::string::npos) return false;
    // 12 is the length of "READY login=", and stoi stops at the first non-digit, so "READY
    // login=40123 relay=…" gives 40123.
    login = static_cast<std::uint16_t>(std::stoi(out.substr(at + 12)));
    return true;
  }
};

// FastSn(7) is "20231000007"; these must match the sn= entries given to the fast sim.
std::string FastSn(int i) { return std::to_string(20231000000LL + i); }

// The module is created with model 0, every channel's USE set to 0, NAME and SN both set to sn,
// and password "pw", the same password the sims are started with.
std::unique_ptr<TClient> Module(const std::string& sn, const std::string& host, std::uint16_t port) {
  auto s = TClientMgr::CreateIOServer(0);
  for (auto& c : s->channels) c->USE = 0;
  s->NAME = s->SN = sn;
  s->PWD = "pw";
  s->LOGNAME = host;
  s->LOGPORT = port;
  return s;
}

// Ping round trips answered during ms, across the sessions.
std::vector<std::uint32_t> SampleRoundTrips(platform::PollLoop& loop, const std::vector<std::unique_ptr<TClient>>& fast,
                                            std::uint32_t ms) {
  // The counts are taken before the loop runs, so pings answered earlier are not sampled.
  std::vector<std::uint64_t> seen(fast.size());
  for (std::size_t i = 0; i < fast.size(); ++i) seen[i] = fast[i]->PingsAnswered();
  std::vector<std::uint32_t> out;
  // Each timer call adds the latest round trip of every session whose answered count moved.
  // Several pings answered between two calls therefore yield one sample.
  const auto timer = loop.AddTimer(1, [&] {
    for (std::size_t i = 0; i < fast.size(); ++i) {
      if (fast[i]->PingsAnswered() == seen[i]) continue;
      seen[i] = fast[i]->PingsAnswered();
      out.push_back(fast[i]->PingRoundTrip());
    }
  });
  // The predicate never holds, so the loop runs the full ms. The timer is cancelled before
  // returning because it refers to locals.
  loop.RunUntil([] { return false; }, ms);
  loop.CancelTimer(timer);
  return out;
}

// Takes index floor(q·n), clamped to the last element: with 250 samples p50 is v[125] and p99 is
// v[247], and with one sample every figure is v[0]. An empty list reports only "samples":0.
std::string Figures(std::vector<std::uint32_t> v) {
  if (v.empty()) return "{\"samples\":0}";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  char buf[256];
  std::snprintf(buf, sizeof buf, "{\"samples\":%zu,\"p50_ms\":%u,\"p90_ms\":%u,\"p99_ms\":%u,\"max_ms\":%u}", v.size(),
                at(0.5), at(0.9), at(0.99), v.back());
  return buf;
}

}  // namespace

int main() {
  Sim fast, redirecting;
  std::vector<std::string> fastArgs;
  for (int i = 0; i < kFast; ++i) fastArgs.insert(fastArgs.end(), {"--module", "sn=" + FastSn(i) + ",password=pw"});
  // The third slow module logs in to this sim, so it is registered here beside the hundred.
  fastArgs.insert(fastArgs.end(), {"--module", "sn=20239000003,password=pw"});
  if (!fast.Start(fastArgs)) return std::fprintf(stderr, "cannot start murvik-sim at %s\n", SimPath().c_str()), 1;
  std::uint16_t relayPort = 0;
  {
    // Binding a loopback UDP socket to port 0 yields a free port number. The socket closes at the
    // end of the block, and that number becomes the relaying sim's relay port.
    platform::UdpSocket probe;
    probe.Open();
    probe.Bind(platform::Ipv4FromText("127.0.0.1"), 0);
    relayPort = probe.LocalPort();
  }
  const std::string relay = std::to_string(relayPort);
  // The redirect names relay.slow, which the resolve hook below holds for kSlowMs and then fails.
  if (!redirecting.Start(
          {"--relay-port", relay, "--redirect-text", "relay.slow:" + relay, "--module", "sn=20239000002,password=pw"}))
    return std::fprintf(stderr, "cannot start the relaying murvik-sim\n"), 1;

  platform::PollLoop loop;
  platform::BackgroundWork work(loop);
  TSessionRelayLists relayLists(loop, work, [&work](const std::string& host, std::vector<TransServerItem>&) {
    // The relay list service of 127.0.0.1 answers nothing for 10 s; the others have none.
    if (host != "127.0.0.1") return -1;
    // Sleeps in 10 ms steps (1000 of them) and checks Cancelled between steps, so work.Shutdown
    // can end this wait early.
    for (int i = 0; i < kSlowMs / 10 && !work.Cancelled(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return -1;
  });
  auto& services = ClientServices();
  services.loop = &loop;
  services.work = &work;
  services.directComDelivery = true;
  services.resolve = [](const std::string& host) -> std::optional<std::uint32_t> {
    // The size check keeps compare in range; a bare ".slow" is resolved normally.
    if (host.size() > 5 && host.compare(host.size() - 5, 5, ".slow") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
      return std::nullopt;
    }
    return platform::ResolveIPv4(host);
  };

  // The fast ones have their relays: only the slow one asks the relay list service.
  std::vector<std::unique_ptr<TClient>> sessions;
  // getServerList is still unset here; it is installed only after the baseline sample.
  for (int i = 0; i < kFast; ++i) {
    sessions.push_back(Module(FastSn(i), "127.0.0.1", fast.login));
    sessions.back()->relays.push_back(TransServerItem{});
    sessions.back()->Start();
  }
  // Waits up to 30 s for every session's LinkState to read 2.
  const bool online = loop.RunUntil(
      [&] { return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s->LinkState() == 2; }); },
      30000);
  if (!online) return std::fprintf(stderr, "the hundred did not come online\n"), 1;

  // Both samples run 16 s, longer than kSlowMs, so the second covers the slow modules' whole wait.
  const auto alone = SampleRoundTrips(loop, sessions, 16000);

  services.getServerList = [&](const std::string& host, auto then) {
    relayLists.Ask(host, [then = std::move(then)](const TSessionRelayLists::Answer& a) { then(a.second); });
  };
  std::vector<std::unique_ptr<TClient>> slow;
  slow.push_back(Module("20239000001", "login.slow", 7250));
  slow.push_back(Module("20239000002", "127.0.0.1", redirecting.login));
  slow.back()->relays.push_back(TransServerItem{});
  slow.push_back(Module("20239000003", "127.0.0.1", fast.login));
  for (auto& s : slow) s->Start();
  const auto beside = SampleRoundTrips(loop, sessions, 16000);
  // Recorded after the second sample, which has run longer than kSlowMs.
  const bool stillWaiting = slow[0]->IsStarting();

  // The stop time covers the stop call, up to 1 s for goodbyes while the loop runs, and up to 200
  // ms for the workers.
  const auto stop0 = std::chrono::steady_clock::now();
  std::vector<TClient*> all;
  for (auto& s : sessions) all.push_back(s.get());
  for (auto& s : slow) all.push_back(s.get());
  TClient::StopSessions(all);
  loop.RunUntil([] { return TClient::PendingGoodbyes() == 0; }, 1000);
  work.Shutdown(200);
  const double stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop0).count();

  std::printf(
      "{\"sessions\":%d,\"alone\":%s,\"beside_slow_modules\":%s,\"slow_login_still_looking_up\":%s,"
      "\"stop_ms\":%.0f}\n",
      kFast, Figures(alone).c_str(), Figures(beside).c_str(), stillWaiting ? "true" : "false", stopMs);
  // _exit skips stdio's flush at exit, so the JSON is flushed here.
  std::fflush(stdout);
  // A look-up still sleeping on a worker is left behind.
  _exit(0);
}
