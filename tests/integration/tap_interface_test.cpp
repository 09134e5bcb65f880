// TAP interfaces for real, in a network namespace of the test's own (needs CAP_NET_ADMIN and
// CAP_SYS_ADMIN, as CI runs).
#include "platform/tap.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/net.h"
#include "support/scoped_netns.h"

namespace murvik {
namespace {

using platform::MacAddress;

// A macro rather than a function because FAIL and GTEST_SKIP return from the enclosing test body;
// ns is declared in that body, so the namespace is held until the test ends.
#define ENTER_NETNS(ns)                                                                        \
  test::ScopedNetns ns;                                                                        \
  if (!ns.Entered()) {                                                                         \
    if (std::getenv("CI")) FAIL() << "cannot make a network namespace: run the tests as root"; \
    GTEST_SKIP() << "needs root for a network namespace";                                      \
  }

// An ARP request from 10.9.0.2 (MAC 02:00:00:00:00:02) for 10.9.0.1.
std::vector<std::uint8_t> ArpRequest() {
  std::vector<std::uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0,    0,    0, 0,  0x02, 0x08, 0x06,
                                 0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01, 0x02, 0, 0,  0,    0,    0x02,
                                 10,   9,    0,    2,    0,    0,    0,    0,    0,    0, 10, 9,    0,    1};
  // Zero padding to 60 bytes, the Ethernet minimum without frame check sequence; the meaningful 42
  // bytes are the 14-byte Ethernet header and the 28-byte ARP body.
  f.resize(60, 0);
  return f;
}

TEST(TapInterface, SettingsAndFramesGoThroughTheKernel) {
  ENTER_NETNS(ns);
  // Inside the namespace the process holds CAP_NET_ADMIN, which the interface changes below rely
  // on.
  EXPECT_TRUE(platform::HasNetAdmin());
  std::string error;
  ASSERT_TRUE(platform::CreatePersistentTap("mvtap0", &error)) << error;
  // Creating a name that already exists succeeds and keeps the interface.
  EXPECT_TRUE(platform::CreatePersistentTap("mvtap0", &error)) << "an existing one is kept";

  const MacAddress mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  ASSERT_TRUE(platform::SetInterfaceIpv4("mvtap0", platform::Ipv4FromText("10.9.0.1"),
                                         platform::Ipv4FromText("255.255.255.0"), &error))
      << error;
  ASSERT_TRUE(platform::SetInterfaceMtu("mvtap0", 1400, &error)) << error;
  // The MAC is set while nothing is attached; the ARP reply checked below must carry it as its
  // source address.
  ASSERT_TRUE(platform::SetInterfaceMac("mvtap0", mac, &error)) << error;
  MacAddress read{};
  ASSERT_TRUE(platform::GetInterfaceMac("mvtap0", &read));
  EXPECT_EQ(read, mac);
  ASSERT_TRUE(platform::SetInterfaceUp("mvtap0", true, &error)) << error;
  EXPECT_TRUE(platform::InterfaceIsUp("mvtap0"));
  // An interface that is up shows carrier only while a descriptor is attached to it.
  EXPECT_FALSE(platform::InterfaceHasCarrier("mvtap0")) << "no carrier while nothing is attached";

  platform::TapAttachment tap;
  ASSERT_TRUE(tap.Attach("mvtap0", false, &error)) << error;
  EXPECT_TRUE(platform::InterfaceHasCarrier("mvtap0"));
  // Carrier can be switched by interface name, which reaches the attachment held by tap, or
  // through the attachment object itself.
  ASSERT_TRUE(platform::SetAttachedCarrier("mvtap0", false, &error)) << error;
  EXPECT_FALSE(platform::InterfaceHasCarrier("mvtap0"));
  ASSERT_TRUE(tap.SetCarrier(true, &error)) << error;
  EXPECT_TRUE(platform::InterfaceHasCarrier("mvtap0"));

  // The kernel answers an ARP request written into the interface, from the MAC set above.
  auto request = ArpRequest();
  // Write returns the number of bytes written, as a long.
  ASSERT_EQ(tap.Write(request.data(), request.size()), static_cast<long>(request.size()));
  std::uint8_t frame[1600];
  bool answered = false;
  // Up to 20 frames are read, each awaited for at most 5 s; frames that are not an ARP reply are
  // skipped, and the loop stops at the first with byte 21 equal to 2.
  for (int i = 0; i < 20 && !answered; ++i) {
    pollfd p{tap.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no frame within 5 s";
    long n = tap.TryRead(frame, sizeof frame);
    ASSERT_GT(n, 0);
    answered = n >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 2;
  }
  ASSERT_TRUE(answered);
  // Bytes 6-11 are the Ethernet source address and bytes 28-31 the ARP sender protocol address.
  EXPECT_EQ(0, std::memcmp(frame + 6, mac.data(), 6));
  EXPECT_EQ(0, std::memcmp(frame + 28, "\x0a\x09\x00\x01", 4)) << "sender is the interface's address";

  // Removal is refused while a descriptor is attached, and the error text says "in use".
  EXPECT_FALSE(platform::RemovePersistentTap("mvtap0", &error)) << "attached elsewhere";
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  tap.Detach();
  // Detaching leaves a persistent interface in place; only RemovePersistentTap deletes it.
  EXPECT_TRUE(platform::InterfaceExists("mvtap0")) << "persistent: outlives its attachment";
  ASSERT_TRUE(platform::RemovePersistentTap("mvtap0", &error)) << error;
  EXPECT_FALSE(platform::InterfaceExists("mvtap0"));
}

TEST(TapInterface, BadNamesAndMissingInterfacesFailWithAText) {
  ENTER_NETNS(ns);
  std::string error;
  platform::TapAttachment tap;
  // Attaching to a name that does not exist fails, and the error names the interface.
  EXPECT_FALSE(tap.Attach("nosuch0", false, &error));
  EXPECT_NE(error.find("nosuch0"), std::string::npos);
  // An empty name, one with a slash, and one longer than the kernel's IFNAMSIZ limit are each
  // refused with the same text.
  for (const char* bad : {"", "a/b", "name-longer-than-ifnamsiz"}) {
    error.clear();
    EXPECT_FALSE(platform::CreatePersistentTap(bad, &error)) << bad;
    EXPECT_NE(error.find("bad interface name"), std::string::npos) << bad;
  }
  EXPECT_FALSE(platform::SetInterfaceMtu("nosuch0", 1400, &error));
  EXPECT_NE(error.find("nosuch0"), std::string::npos);
  // With nothing attached to nosuch0 the carrier switch has nothing to do and reports success,
  // even though the interface does not exist.
  EXPECT_TRUE(platform::SetAttachedCarrier("nosuch0", true, &error)) << "nothing attached here: nothing to switch";
}

}  // namespace
}  // namespace murvik
