// A hundred modules in murvikd beside three that wait on the network: one whose login server name
// never resolves, one redirected to a relay whose name never resolves, one whose relay list
// service never answers. The hundred come online and carry serial data while the three wait, and
// SIGTERM ends murvikd at once. murvikd runs in a mount namespace of its own whose name server
// swallows every query, so this needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/client_config_file.h"
#include "integration/daemon_process.h"
#include "integration/sim_process.h"
#include "platform/net.h"
#include "support/serial_pair_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "tunnel/client_mgr.h"
#include "tunnel/com_chanel.h"

namespace murvik {
namespace {

using test::WaitFor;

constexpr int kFast = 100;
// The swallowing name server makes each look-up last timeout × attempts seconds.
constexpr int kLookUpSeconds = 16;
const char* const kNameServer = "127.0.0.77";

// A UDP socket on port 53 that reads every query and answers none.
class SilentNameServer {
 public:
  bool Start() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    inet_pton(AF_INET, kNameServer, &a.sin_addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    thread_ = std::thread([this] { Read(); });
    return true;
  }
  ~SilentNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Asked(const std::string& name) {
    std::lock_guard lock(mutex_);
    return names_.count(name) != 0;
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char q[512];
      const ssize_t n = recv(fd_, q, sizeof q, 0);
      // The question's name: length-prefixed labels after the 12-byte header.
      std::string name;
      for (ssize_t i = 12; i < n && q[i] != 0 && i + q[i] < n; i += q[i] + 1)
        name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(q + i + 1), q[i]);
      std::lock_guard lock(mutex_);
      names_.insert(name);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::set<std::string> names_;
};

// A relay list service that takes the connection and never answers.
class SilentHttpServer {
 public:
  bool Start(const char* addr, std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
  }
  ~SilentHttpServer() {
    if (fd_ >= 0) close(fd_);
  }
  // A client has connected (and waits in the backlog).
  bool Connected() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
};

std::string FastSn(int i) { return "2023" + std::to_string(1000000 + i); }

class SlowModulesTest : public test::SerialPairFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      if (std::getenv("CI")) FAIL() << "needs root for its mount namespace";
      GTEST_SKIP() << "needs root for its mount namespace";
    }
    SerialPairFixture::SetUp();
  }
  void TearDown() override {
    daemon_.Terminate();
    daemon_.WaitForExit(10000);
    for (auto* sim : {&fast_, &redirecting_, &otherHost_}) sim->Stop();
    if (geteuid() == 0) SerialPairFixture::TearDown();
  }

  void WriteConfig() {
    TClientMgr mgr;
    auto add = [&](const std::string& name, const std::string& sn, const std::string& host, std::uint16_t port) {
      auto s = TClientMgr::CreateIOServer(0);
      for (auto& c : s->channels) c->USE = 0;
      s->NAME = name;
      s->SN = sn;
      s->PWD = "pw";
      s->LOGNAME = host;
      s->LOGPORT = port;
      TClient* raw = s.get();
      mgr.Add(std::move(s));
      return raw;
    };
    // The slow ones first: a start that waited for them would hold back all the rest.
    add("SlowLogin", "20239000001", "slowlogin.test", 7250);
    add("SlowRelay", "20239000002", "127.0.0.1", redirecting_.loginPort);
    add("SilentRelayList", "20239000003", "127.0.0.2", otherHost_.loginPort);
    for (int i = 0; i < kFast; ++i) {
      TClient* s = add(FastSn(i), FastSn(i), "127.0.0.1", fast_.loginPort);
      if (i == 0) {
        auto* com = dynamic_cast<TComChanel*>(s->channels[0].get());
        com->USE = 1;
        com->VPORT = "COM1";
        com->DPORT = "COM1";
      }
    }
    std::string error;
    ASSERT_TRUE(SaveConfigFile(home_.File("MURVIK3.xml"), mgr, TMainWindowState{}, &error)) << error;
  }

  std::string LastStateOf(const std::string& name) {
    const std::string key = "\n" + name + " (SN:";
    const std::string text = "\n" + daemon_.output;
    const auto at = text.rfind(key);
    if (at == std::string::npos) return "";
    const auto colon = text.find("): ", at);
    return text.substr(colon + 3, text.find('\n', colon) - colon - 3);
  }
  int Online() {
    int n = 0;
    for (int i = 0; i < kFast; ++i) n += LastStateOf(FastSn(i)).rfind("模块已连接", 0) == 0;
    return n;
  }

  test::TempDir home_;
  test::SimProcess fast_, redirecting_, otherHost_;
  test::DaemonProcess daemon_;
};

// Echo round trips through COM1 of the first fast module, each bounded by a second; their times
// are printed for the record.
int EchoRoundTrips(const std::string& path, int count) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return 0;
  platform::SetSerialLine(fd, platform::SerialLine{});  // raw, 9600 8N1
  int done = 0;
  std::vector<long> micros;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string sent = "ping " + std::to_string(i);
    if (write(fd, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) break;
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    if (got != sent) break;
    micros.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    ++done;
  }
  close(fd);
  std::sort(micros.begin(), micros.end());
  if (!micros.empty())
    std::printf("serial echo round trips beside the slow modules: %zu, median %ld us, max %ld us\n", micros.size(),
                micros[micros.size() / 2], micros.back());
  return done;
}

TEST_F(SlowModulesTest, WaitingModulesHoldBackNoOther) {
  SilentNameServer names;
  ASSERT_TRUE(names.Start()) << "cannot listen on " << kNameServer << ":53";
  SilentHttpServer relayList;
  ASSERT_TRUE(relayList.Start("127.0.0.2", 7080)) << "cannot listen on 127.0.0.2:7080";

  std::vector<std::string> fastArgs;
  for (int i = 0; i < kFast; ++i)
    fastArgs.insert(fastArgs.end(), {"--module", "sn=" + FastSn(i) + ",password=pw" + (i == 0 ? ",com1=echo" : "")});
  ASSERT_TRUE(fast_.Start(fastArgs)) << fast_.error;
  // A free port for the relay, named in the REDIRECT by a name that never resolves.
  std::uint16_t relayPort = 0;
  {
    platform::UdpSocket probe;
    ASSERT_TRUE(probe.Open() && probe.Bind(platform::Ipv4FromText("127.0.0.1"), 0));
    relayPort = probe.LocalPort();
  }
  ASSERT_TRUE(
      redirecting_.Start({"--relay-port", std::to_string(relayPort), "--redirect-text",
                          "slowrelay.test:" + std::to_string(relayPort), "--module", "sn=20239000002,password=pw"}))
      << redirecting_.error;
  ASSERT_TRUE(otherHost_.Start({"--bind", "127.0.0.2", "--module", "sn=20239000003,password=pw"})) << otherHost_.error;

  ASSERT_NE(Setupc("INSTALL PortName=COM# -").find("RealPortName=COM1"), std::string::npos);
  WriteConfig();

  std::ofstream(home_.File("resolv.conf"))
      << "nameserver " << kNameServer << "\noptions timeout:" << kLookUpSeconds / 2 << " attempts:2\n";
  daemon_.launcher = {"unshare",
                      "--mount",
                      "sh",
                      "-c",
                      "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                      home_.File("resolv.conf")};
  const auto launched = std::chrono::steady_clock::now();
  ASSERT_TRUE(daemon_.Start(home_.Path(), {"*"}));

  // All hundred online before the first slow look-up could have ended.
  const int bound = (kLookUpSeconds - 1) * 1000;
  while (Online() < kFast && std::chrono::steady_clock::now() - launched < std::chrono::milliseconds(bound))
    daemon_.Pump(100);
  ASSERT_EQ(Online(), kFast) << daemon_.output.substr(0, 4000);
  EXPECT_TRUE(names.Asked("slowlogin.test"));
  EXPECT_EQ(LastStateOf("SlowLogin"), "正在连接服务器...");

  // Serial data flows at once while the look-ups go on.
  EXPECT_EQ(EchoRoundTrips(Visible(1), 20), 20);
  EXPECT_EQ(LastStateOf("SlowLogin"), "正在连接服务器...");

  // The relay list that never comes costs its own module a few seconds, nobody else anything.
  EXPECT_TRUE(relayList.Connected());
  EXPECT_TRUE(daemon_.WaitForText("SilentRelayList (SN:20239000003): 模块已连接", 15000)) << daemon_.output;
  EXPECT_TRUE(WaitFor([&] { return names.Asked("slowrelay.test"); }, std::chrono::seconds(5)))
      << "the redirected module looks its relay up";
  EXPECT_EQ(LastStateOf("SlowRelay"), "正在连接服务器...");

  // Nothing that is still being looked up keeps murvikd from ending.
  ASSERT_EQ(LastStateOf("SlowLogin"), "正在连接服务器...");
  const auto terminated = std::chrono::steady_clock::now();
  daemon_.Terminate();
  EXPECT_EQ(daemon_.WaitForExit(5000), 0) << daemon_.output.substr(daemon_.output.size() - 2000);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - terminated).count());
  std::printf("SIGTERM during slow look-ups: murvikd ended after %ld ms\n", ms);
  RecordProperty("stop_ms", std::to_string(ms));
}

}  // namespace
}  // namespace murvik
