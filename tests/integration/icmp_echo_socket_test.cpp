// ICMP echo over real sockets. Most cases run in a network namespace of the test's own, where the
// ping group range and whether echo is answered are set per namespace (root, as CI runs).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp_echo.h"
#include "platform/linux/icmp_echo_linux.h"
#include "platform/net.h"
#include "platform/tap.h"
#include "support/scoped_netns.h"

namespace murvik {
namespace {

using namespace std::chrono_literals;
using platform::IcmpEchoOnce;
using platform::linux_detail::IcmpEchoOnceOver;
using platform::linux_detail::IcmpSocketKind;

const std::uint32_t kLoopback = platform::Ipv4FromText("127.0.0.1");
constexpr IcmpSocketKind kKinds[] = {IcmpSocketKind::kDatagram, IcmpSocketKind::kRaw};

const char* Name(IcmpSocketKind kind) { return kind == IcmpSocketKind::kDatagram ? "datagram socket" : "raw socket"; }

// A fresh namespace with its loopback up; its sysctls start at the kernel's defaults.
#define ENTER_NETNS(ns)                                                                        \
  test::ScopedNetns ns;                                                                        \
  if (!ns.Entered()) {                                                                         \
    if (std::getenv("CI")) FAIL() << "cannot make a network namespace: run the tests as root"; \
    GTEST_SKIP() << "needs root for a network namespace";                                      \
  }                                                                                            \
  {                                                                                            \
    std::string error;                                                                         \
    ASSERT_TRUE(platform::SetInterfaceUp("lo", true, &error)) << error;                        \
  }

// Written from the calling thread, so it lands in that thread's namespace.
bool SetIpv4Sysctl(const std::string& name, const std::string& value) {
  std::ofstream out("/proc/sys/net/ipv4/" + name);
  out << value << '\n';
  out.close();
  return static_cast<bool>(out);
}

const char* kAllGroups = "0 2147483647";
const char* kNoGroup = "1 0";

TEST(IcmpEchoSocketTest, LoopbackAnswers) {
  const auto status = platform::IcmpEchoAvailability();
  if (!status.available) {
    if (std::getenv("CI")) FAIL() << status.reason;
    GTEST_SKIP() << status.reason;
  }
  EXPECT_TRUE(status.reason.empty());
  EXPECT_TRUE(IcmpEchoOnce(kLoopback));
  EXPECT_TRUE(IcmpEchoOnce(std::string("127.0.0.1")));
  EXPECT_FALSE(IcmpEchoOnce(std::string("127.0.0.one"))) << "not an address";
}

TEST(IcmpEchoSocketTest, EachSocketKindFindsItsRepliesAmongTenThreads) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(SetIpv4Sysctl("ping_group_range", kAllGroups));
  // A raw socket sees every thread's replies and must pick its own by sequence number.
  for (const auto kind : kKinds) {
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) answered += IcmpEchoOnceOver(kind, kLoopback, 1000ms) ? 1 : 0;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), 30) << Name(kind);
  }
}

TEST(IcmpEchoSocketTest, FallsBackToARawSocketWhereDatagramSocketsAreRefused) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(SetIpv4Sysctl("ping_group_range", kNoGroup));
  EXPECT_FALSE(IcmpEchoOnceOver(IcmpSocketKind::kDatagram, kLoopback, 1000ms));
  EXPECT_TRUE(platform::IcmpEchoAvailability().available);
  EXPECT_TRUE(IcmpEchoOnce(kLoopback));
}

TEST(IcmpEchoSocketTest, AnAddressThatDoesNotAnswerFails) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(SetIpv4Sysctl("ping_group_range", kAllGroups));
  ASSERT_TRUE(SetIpv4Sysctl("icmp_echo_ignore_all", "1"));
  for (const auto kind : kKinds) EXPECT_FALSE(IcmpEchoOnceOver(kind, kLoopback, 1000ms)) << Name(kind);
  EXPECT_FALSE(IcmpEchoOnce(kLoopback));
}

TEST(IcmpEchoSocketTest, OtherDatagramsDoNotStretchTheWait) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(SetIpv4Sysctl("icmp_echo_ignore_all", "1"));
  // Another thread's requests to the same silent address reach the raw socket every 20 ms or so,
  // from the awaited sender; a wait that restarted at each of them would outlast the stream.
  constexpr int kStreamLength = 1000;
  std::atomic<bool> done{false};
  bool streamRanOut = false;
  std::thread stream([&] {
    for (int i = 0; !done; ++i) {
      if (i == kStreamLength) {
        streamRanOut = true;
        return;
      }
      (void)IcmpEchoOnceOver(IcmpSocketKind::kRaw, kLoopback, 20ms);
    }
  });
  EXPECT_FALSE(IcmpEchoOnceOver(IcmpSocketKind::kRaw, kLoopback, 1000ms));
  done = true;
  stream.join();
  EXPECT_FALSE(streamRanOut) << "the attempt lasted as long as the unrelated datagrams kept coming";
}

bool DropEffectiveCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread only
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[capability / 32].effective &= ~(1u << (capability % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(IcmpEchoSocketTest, WithoutAnyIcmpSocketEveryAttemptFailsAndTheReasonIsToldOnce) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(SetIpv4Sysctl("ping_group_range", kNoGroup));
  testing::internal::CaptureStderr();
  bool dropped = false;
  platform::IcmpEchoStatus status{true, {}};
  bool answered[2] = {true, true};
  // Capabilities belong to the thread: only this one loses CAP_NET_RAW.
  std::thread unprivileged([&] {
    dropped = DropEffectiveCapability(CAP_NET_RAW);
    if (!dropped) return;
    status = platform::IcmpEchoAvailability();
    for (bool& a : answered) a = IcmpEchoOnce(kLoopback);
  });
  unprivileged.join();
  const std::string told = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(dropped);

  EXPECT_FALSE(status.available);
  EXPECT_NE(status.reason.find("net.ipv4.ping_group_range \"1 0\""), std::string::npos) << status.reason;
  EXPECT_NE(status.reason.find("CAP_NET_RAW"), std::string::npos) << status.reason;
  EXPECT_FALSE(answered[0]);
  EXPECT_FALSE(answered[1]);
  std::size_t times = 0;
  for (auto at = told.find(status.reason); at != std::string::npos; at = told.find(status.reason, at + 1)) ++times;
  // Once per process: a repetition of this test (--gtest_repeat) finds it told already.
  static int runs = 0;
  EXPECT_EQ(times, runs++ == 0 ? 1u : 0u) << told;
}

}  // namespace
}  // namespace murvik
