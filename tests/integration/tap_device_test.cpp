// The adapter object of a network channel on a real TAP interface, in a network namespace of the
// test's own (needs root, as CI runs).
#include "devices/tap_device.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/message_box.h"
#include "platform/net.h"
#include "platform/tap.h"
#include "support/scoped_netns.h"

namespace murvik {
namespace {

// Takes CAP_NET_ADMIN out of the calling thread's effective set for the life of the object
// (capabilities are per thread; it stays permitted, so it comes back).
class WithoutNetAdmin {
 public:
  // The constructor drops the capability and the destructor raises it again, so the object's scope
  // bounds the time this thread runs without it; other threads keep theirs.
  WithoutNetAdmin() { Switch(false); }
  ~WithoutNetAdmin() { Switch(true); }

 private:
  static void Switch(bool on) {
    // Version 3 with pid 0 addresses the calling thread and needs two data words, 64 capability
    // bits in all; if capget fails, Switch changes nothing.
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2]{};
    if (::syscall(SYS_capget, &h, d) != 0) return;
    // CAP_NET_ADMIN is 12, so this picks bit 12 (value 4096) of word 0; only the effective set is
    // edited, and the permitted set read by capget is written back unchanged.
    const unsigned bit = 1u << (CAP_NET_ADMIN % 32);
    if (on)
      d[CAP_NET_ADMIN / 32].effective |= bit;
    else
      d[CAP_NET_ADMIN / 32].effective &= ~bit;
    ::syscall(SYS_capset, &h, d);
  }
};

class TapDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns_.Entered()) {
      if (std::getenv("CI")) FAIL() << "cannot make a network namespace: run the tests as root";
      GTEST_SKIP() << "needs root for a network namespace";
    }
    std::string error;
    // Every test starts with mvtd0 present; the adapter object only reaches it through the
    // resolver given in Make.
    ASSERT_TRUE(platform::CreatePersistentTap("mvtd0", &error)) << error;
    // Records each message's text so tests can count what the device showed; the handler is
    // cleared in TearDown before the interface is removed.
    SetMessageHandler([this](MessageKind, const std::string&, const std::string& t) {
      messages.push_back(t);
      return false;
    });
  }
  void TearDown() override {
    SetMessageHandler(nullptr);
    platform::RemovePersistentTap("mvtd0", nullptr);
  }
  // The frame callback takes mutex before appending and notifying, so a waiter holding the same
  // lock sees whole frames; the resolver maps only "Adapter A" to mvtd0 and answers an empty name
  // for any other description.
  TTapDevice Make(const std::string& adapter) {
    return TTapDevice(
        adapter,
        [this](const std::uint8_t* f, std::size_t n) {
          std::lock_guard lock(mutex);
          frames.emplace_back(f, f + n);
          arrived.notify_all();
        },
        [](const std::string& d) { return d == "Adapter A" ? std::string("mvtd0") : std::string(); });
  }

  test::ScopedNetns netns_;
  std::vector<std::string> messages;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::uint8_t>> frames;
};

TEST_F(TapDeviceTest, SettingsReachTheInterfaceAndFramesFlowBothWays) {
  TTapDevice tap = Make("Adapter A");
  // Closing an object that never opened reports success.
  EXPECT_TRUE(tap.Close()) << "closing what never opened";
  // IP address, MTU and MAC are all set while the adapter is still closed, before Open.
  ASSERT_TRUE(tap.SetIpAddress(platform::Ipv4FromText("10.9.0.1"), platform::Ipv4FromText("255.255.255.0")));
  ASSERT_TRUE(tap.SetMtu(1300));
  const std::string mac = "001A2B3C4D5E";
  // The twelve hex digits "001A2B3C4D5E" become the bytes 00 1A 2B 3C 4D 5E, which the kernel
  // reports back below.
  ASSERT_TRUE(tap.SetMacAddress(&mac));
  EXPECT_TRUE(tap.SetMacAddress(nullptr));
  const std::string bad = "00:1A:2B";
  EXPECT_FALSE(tap.SetMacAddress(&bad)) << "not twelve hex digits";
  // Only the malformed MAC produced a message; clearing here makes the final check cover Open,
  // Close and the reopen alone.
  ASSERT_EQ(messages.size(), 1u);
  messages.clear();
  platform::MacAddress read{};
  ASSERT_TRUE(platform::GetInterfaceMac("mvtd0", &read));
  EXPECT_EQ(read, (platform::MacAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  // The interface is brought up outside the device so that Open can be checked by the carrier it
  // gives.
  ASSERT_TRUE(platform::SetInterfaceUp("mvtd0", true, nullptr));

  ASSERT_TRUE(tap.Open());
  EXPECT_TRUE(platform::InterfaceHasCarrier("mvtd0"));
  // An ARP request written into the adapter comes back answered through the reader thread.
  std::vector<std::uint8_t> request = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0,    0,    0, 0,  0x02, 0x08, 0x06,
                                       0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01, 0x02, 0, 0,  0,    0,    0x02,
                                       10,   9,    0,    2,    0,    0,    0,    0,    0,    0, 10, 9,    0,    1};
  // Padded with zeros to 60 bytes, the Ethernet minimum without the frame check sequence.
  request.resize(60, 0);
  ASSERT_TRUE(tap.Write(request.data(), request.size()));
  {
    std::unique_lock lock(mutex);
    // The predicate runs under mutex, the lock the callback takes; bytes 12-13 equal to 0x0806
    // mark ARP and byte 21 equal to 2 marks a reply, so other frames that arrive first are passed
    // over.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& f : frames)
        if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[21] == 2) return true;
      return false;
    }));
  }
  EXPECT_TRUE(tap.Close());
  // Close takes the carrier away, and a write after it fails.
  EXPECT_FALSE(platform::InterfaceHasCarrier("mvtd0"));
  EXPECT_FALSE(tap.Write(request.data(), request.size())) << "closed";
  ASSERT_TRUE(tap.Open()) << "reopened after new settings";
  EXPECT_TRUE(messages.empty());
}

TEST_F(TapDeviceTest, UnlistedAdapterAndMissingCapabilityFailLoudly) {
  // The resolver yields an empty interface name for this description, so setting and opening fail
  // without adding a message.
  TTapDevice unlisted = Make("Adapter B");
  EXPECT_FALSE(unlisted.SetMtu(1300));
  EXPECT_FALSE(unlisted.Open());
  EXPECT_TRUE(messages.empty()) << "nothing to tell beyond the channel's own message";

  TTapDevice tap = Make("Adapter A");
  {
    // Capabilities are per thread and the calls below run on this thread, so they meet the kernel
    // without CAP_NET_ADMIN.
    WithoutNetAdmin drop;
    EXPECT_FALSE(tap.SetMtu(1300));
    EXPECT_FALSE(tap.SetIpAddress(platform::Ipv4FromText("10.9.0.1"), platform::Ipv4FromText("255.255.255.0")));
  }
  // Two failed calls on the same object produce one message, and it names both the capability and
  // the adapter's description.
  ASSERT_EQ(messages.size(), 1u) << "shown once per adapter object";
  EXPECT_NE(messages[0].find("CAP_NET_ADMIN"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("Adapter A"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace murvik
