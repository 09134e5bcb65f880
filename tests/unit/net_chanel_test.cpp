// The network channel against a fake adapter and a scripted module on the manual loop, and the
// Ethernet frame helpers it uses.
#include "tunnel/net_chanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ethernet_frame.h"
#include "devices/tap_port.h"
#include "diagnostics/server_log.h"
#include "platform/manual_loop.h"
#include "platform/message_box.h"
#include "platform/net.h"
#include "support/scripted_server.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"

namespace murvik {
namespace {

using B = std::vector<std::uint8_t>;

std::uint32_t Ip(const char* text) { return platform::Ipv4FromText(text); }

TEST(EthernetFrame, CrcAndTagRemoval) {
  const std::string check = "123456789";
  // The text "123456789" and 0xCBF43926 are the standard CRC-32 check pair. Matching them fixes
  // the polynomial, the bit reflection and the final inversion in one step.
  EXPECT_EQ(ethernet::Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  // Every length against the bit-at-a-time definition: the blocks and the tail must agree.
  B data(70);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // n runs from 0 through 70 inclusive. That covers the empty input and every tail length left
  // over after whole blocks.
  for (std::size_t n = 0; n <= data.size(); ++n) {
    // The reference register starts at all ones and shifts right one bit at a time. It XORs in the
    // reflected polynomial whenever a one bit drops out, and Crc32 must return the inverted
    // register.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      c ^= data[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    EXPECT_EQ(ethernet::Crc32(data.data(), n), ~c) << n << " bytes";
  }

  // A tagged frame of 68 bytes with its FCS comes out as 64 bytes: the tag gone, a new FCS.
  B tagged(68);
  for (std::size_t i = 0; i < tagged.size(); ++i) tagged[i] = static_cast<std::uint8_t>(i * 3 + 1);
  // Bytes 12 and 13 set to 0x81 0x00 give the 802.1Q tag type right after the two MAC addresses.
  // The four tag bytes 12..15 are what removal takes out.
  tagged[12] = 0x81;
  tagged[13] = 0x00;
  // The expected body is the 12 address bytes plus bytes 16..63, leaving out the old four-byte
  // FCS: 12 + 48 = 60 bytes.
  B expected(tagged.begin(), tagged.begin() + 12);
  expected.insert(expected.end(), tagged.begin() + 16, tagged.end() - 4);
  ASSERT_EQ(expected.size(), 60u);
  B frame = tagged;
  // The new length is 68 − 4 = 64. The last four bytes hold a fresh FCS computed over the first
  // 60.
  ASSERT_EQ(ethernet::RemoveVlanTag(frame.data(), frame.size()), 64u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.begin()));
  EXPECT_TRUE(ethernet::HasValidFcs(frame.data(), 64));
  const std::uint32_t crc = ethernet::Crc32(frame.data(), 60);
  // The FCS is stored least significant byte first, so byte 60 holds the CRC's lowest byte.
  EXPECT_EQ(frame[60], crc & 0xFF) << "least significant byte first";

  // Byte 12 of this body is tagged[16] = 49, not the tag type. So removal must return the length
  // unchanged and leave the bytes alone.
  B untagged = expected;
  EXPECT_EQ(ethernet::RemoveVlanTag(untagged.data(), untagged.size()), untagged.size());
  EXPECT_EQ(untagged, expected);
}

TEST(EthernetFrame, MacText) {
  // MacText writes twelve uppercase hex digits with no separators, and ParseMacText accepts either
  // case.
  EXPECT_EQ(ethernet::MacText({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "001A2B3C4D5E");
  EXPECT_EQ(ethernet::ParseMacText("001a2B3c4D5e"), (ethernet::Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  // An empty string, 11 or 13 digits, a colon-separated form and a non-hex digit must all be
  // refused.
  for (const char* bad : {"", "001A2B3C4D5", "001A2B3C4D5E0", "00:1A:2B:3C:4D", "001A2B3C4D5G"})
    EXPECT_FALSE(ethernet::ParseMacText(bad)) << bad;
}

// Records every adapter and adapter-control call in one list, so the setup order shows.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Add and Take both take the mutex, so a call recorded from another thread cannot interleave
  // with a Take.
  void Add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  // Take empties the list, so each check sees only the calls made since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

struct FakeTap : ITapDevice {
  // receiver is the callback the channel handed over in its TapDeviceRequest. Tests call it to
  // inject frames as if the PC's stack had sent them.
  FakeTap(CallLog& log, Receiver r) : log(log), receiver(std::move(r)) {}
  bool SetIpAddress(std::uint32_t a, std::uint32_t m) override {
    log.Add("ip " + platform::Ipv4ToText(a) + "/" + platform::Ipv4ToText(m));
    return true;
  }
  bool SetMtu(int mtu) override {
    log.Add("mtu " + std::to_string(mtu));
    return true;
  }
  bool SetMacAddress(const std::string* text) override {
    // A null text, meaning no address given, is logged as "none".
    log.Add("mac " + (text ? *text : std::string("none")));
    return true;
  }
  bool Open() override {
    log.Add("open");
    // openResult lets a test make the adapter open fail and watch the channel retry.
    return openResult;
  }
  bool Write(const std::uint8_t* f, std::size_t n) override {
    // Written frames are stored rather than logged, so frame traffic never mixes into the setup
    // order checked in calls.
    written.emplace_back(f, f + n);
    return true;
  }
  bool Close() override {
    log.Add("close");
    return true;
  }
  CallLog& log;
  Receiver receiver;
  bool openResult = true;
  std::vector<B> written;
};

struct FakeAdapters : IAdapterControl {
  explicit FakeAdapters(CallLog& log) : log(log) {}
  // Only the adapter named in known exists, which is how an unknown name gets refused.
  bool AdapterExists(const std::string& d) override { return d == known; }
  // The comma operator logs the call, then returns true.
  bool ConnectAdapter(const std::string& d) override { return log.Add("connect " + d), true; }
  bool DisconnectAdapter(const std::string& d) override { return log.Add("disconnect " + d), true; }
  void EnableAdapter(const std::string& d) override { log.Add("enable " + d); }
  void DisableAdapter(const std::string& d) override { log.Add("disable " + d); }
  // Without holdCommands the continuation runs at once. With it, the continuation is stored in
  // held until the test calls it, as if the adapter tool were still busy.
  void AfterQueuedCommands(std::function<void()> then) override {
    if (holdCommands)
      held.push_back(std::move(then));
    else
      then();
  }
  CallLog& log;
  bool holdCommands = false;  // the tool has not run yet
  std::vector<std::function<void()>> held;
  std::string known = "Adapter 1";
};

// Ethernet frames as the PC's stack sends them.
B EthFrame(std::uint16_t etherType, B payload) {
  // destination, source, type
  // clang-format off
  B f = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01,
         static_cast<std::uint8_t>(etherType >> 8), static_cast<std::uint8_t>(etherType)};
  // clang-format on
  f.insert(f.end(), payload.begin(), payload.end());
  // The result is a 14-byte header (destination, source, big-endian type) followed by the payload.
  return f;
}
B IcmpEcho(const char* src, const char* dst) {
  // The buffer is a 20-byte IPv4 header (version 4, header length of five words, protocol 1 for
  // ICMP) followed by an 8-byte ICMP header.
  B ip(20 + 8, 0);
  ip[0] = 0x45;
  ip[9] = 1;
  std::uint32_t s = Ip(src), d = Ip(dst);
  // The addresses are copied in the same memory order Ipv4FromText produced. The channel's log
  // lines are expected to read them back as the same dotted text.
  std::memcpy(&ip[12], &s, 4);
  std::memcpy(&ip[16], &d, 4);
  ip[20] = 8;                    // echo request
  // 0x1234 and 7 are what the expected log shows as ID=4660 and SeqNum=7.
  ip[24] = 0x12, ip[25] = 0x34;  // identifier
  ip[26] = 0x00, ip[27] = 0x07;  // sequence number
  return EthFrame(0x0800, ip);
}
B ArpRequest() {
  B arp = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0, 0,   0,   0, 0x01,
           192,  168,  1,    1,    0, 0, 0,    0,    0,    0, 192, 168, 1, 15};
  return EthFrame(0x0806, arp);
}

class NetChanelTest : public ::testing::Test {
 protected:
  // The services are reset first, and the loop and adapters are installed, before the session or
  // channel uses them. The tap factory keeps a pointer to the last fake it made in tap, so tests
  // can reach it.
  void SetUp() override {
    ClientServices() = TClientServices{};
    ClientServices().loop = &loop;
    ClientServices().adapters = &adapters;
    TapDevices() = [this](const TapDeviceRequest& r) -> std::unique_ptr<ITapDevice> {
      auto t = std::make_unique<FakeTap>(calls, r.receiver);
      tap = t.get();
      return t;
    };
    // The message handler records each text and answers No, so a question never blocks a test.
    SetMessageHandler([this](MessageKind, const std::string&, const std::string& t) {
      messages.push_back(t);
      return false;
    });
    // Log lines are stored as "level text" under logMutex; TakeLogs reads them under the same
    // lock.
    SetLogObserver([this](int level, std::string_view t) {
      std::lock_guard lock(logMutex);
      logs.emplace_back(std::to_string(level) + " " + std::string(t));
    });
    session = std::make_unique<TClient>(0);
    session->LOGNAME = "127.0.0.1";
    session->LOGPORT = server.Port();
    session->SN = "12345678901";
    // The session must be registered with the scripted server before a channel can send anything
    // through it.
    ASSERT_TRUE(test::RegisterWith(loop, server, *session));
    // "Adapter 1" matches FakeAdapters::known. The range .10 to .20 is what the outgoing filter
    // checks destinations against.
    chan.NETNAME = "Adapter 1";
    chan.IP = Ip("192.168.1.1");
    chan.NETMASK = Ip("255.255.255.0");
    chan.IPMIN = Ip("192.168.1.10");
    chan.IPMAX = Ip("192.168.1.20");
  }
  void TearDown() override {
    // The channel is closed before the session goes away. The global hooks are then cleared so the
    // next test starts from defaults.
    chan.Close();
    session.reset();
    TapDevices() = nullptr;
    SetMessageHandler(nullptr);
    SetLogObserver(nullptr);
    ClientServices() = TClientServices{};
  }
  std::vector<std::string> TakeLogs() {
    std::lock_guard lock(logMutex);
    return std::exchange(logs, {});
  }
  // The NET_CONFIG operations the module received, until it goes quiet.
  std::vector<int> ConfigsSent() {
    std::vector<int> ops;
    // Reading stops once no datagram arrives within 30 ms. The operation is the 16-bit value at
    // offset 18, the first bytes after the 18 the tests treat as header.
    while (auto d = server.Next(30))
      if (d->command() == wire::NET_CONFIG) ops.push_back(wire::Get16(d->bytes.data() + 18));
    return ops;
  }
  void Ack(std::uint16_t operation) {
    // The third payload byte names the operation being acknowledged. The last six bytes are the
    // module address that ModuleMac reports and that the adapter gets as "mac 001A2B3C4D5E".
    B payload = {0x20, 0x00, static_cast<std::uint8_t>(operation), 0, 0, 0, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    auto p = test::Packet(wire::NET_CONFIG_ACK, payload, 5);
    chan.OnCommandAck(p.data(), p.size());
    // RunPending runs whatever the acknowledgement posted to the loop before the test looks at the
    // results.
    loop.RunPending();
  }
  void Tick(std::uint32_t ms) {
    // The manual clock is moved first, then the channel's timer is driven directly, so the timer
    // sees the new time.
    loop.Advance(ms);
    chan.OnTimer();
  }
  // The sequence is: open, then SET_IP (operation 0) goes out at 100 ms and is acknowledged, then
  // GET_PORT_INFO (operation 1) goes out and is acknowledged, reaching state 3. The requests,
  // adapter calls and logs from this are then drained, so a test sees only what follows.
  void BringOnline() {
    ASSERT_TRUE(chan.Open(session.get()));
    Tick(100);
    Ack(0);
    Tick(100);
    Ack(1);
    ASSERT_EQ(chan.ConfigState(), 3);
    ConfigsSent();
    calls.Take();
    TakeLogs();
  }

  platform::ManualLoop loop;
  test::ScriptedServer server;
  std::unique_ptr<TClient> session;
  CallLog calls;
  // adapters is declared after calls, so the reference it takes is to a log that is already
  // constructed.
  FakeAdapters adapters{calls};
  // tap points at the last FakeTap the factory made and stays null until the channel asks for a
  // device.
  FakeTap* tap = nullptr;
  // Members are destroyed in reverse order, so chan goes before the loop, server and fakes it
  // uses.
  TNetChanel chan;
  std::vector<std::string> messages;
  std::mutex logMutex;
  std::vector<std::string> logs;
};

TEST_F(NetChanelTest, UnknownAdapterRefusesTheOpenWithTheUsersMessage) {
  chan.NETNAME = "Adapter 9";
  // Open returns false before any request goes out. The user sees the message with the adapter's
  // name.
  EXPECT_FALSE(chan.Open(session.get()));
  EXPECT_EQ(messages, std::vector<std::string>{"未找到网卡\"Adapter 9\""});
  EXPECT_FALSE(chan.IsOpen());
}

TEST_F(NetChanelTest, HandshakeTiming) {
  ASSERT_TRUE(chan.Open(session.get()));
  // Open alone makes no adapter or adapter-control call.
  EXPECT_TRUE(calls.Take().empty()) << "the adapter device opens only after the handshake";
  // SET_IP every 3 s without limit until answered; a GET_PORT_INFO answer meanwhile is ignored.
  Tick(100);
  Tick(2900);
  Ack(1);
  Tick(100);
  EXPECT_EQ(ConfigsSent(), (std::vector<int>{0, 0}));
  EXPECT_EQ(chan.ConfigState(), 1);
  Ack(0);
  EXPECT_EQ(chan.ConfigState(), 2);
  // GET_PORT_INFO at once, then every 3 s, five in all; then SET_IP starts over.
  for (int i = 0; i < 5; ++i) Tick(i == 0 ? 100 : 3000);
  Tick(3000);
  Tick(100);
  EXPECT_EQ(ConfigsSent(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(chan.ConfigState(), 1);
  auto lines = TakeLogs();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           // rfind at position 0 is a prefix test. The line must be logged at
                           // level 3.
                           return l.rfind("3 TNetChanel::ConfigeChanel(): GET_PORT_INFO time=", 0) == 0;
                         }),
            lines.end());
}

TEST_F(NetChanelTest, AdapterSetupRunsInOrderAndAFailedOpenAsksAgain) {
  // The MTU set in the client services is the one that reaches SetMtu.
  ClientServices().mtu = 1300;
  ASSERT_TRUE(chan.Open(session.get()));
  Tick(100);
  Ack(0);
  Tick(100);
  tap->openResult = false;
  Ack(1);
  // The order checked is: close any old device; connect, enable, set address, MTU and the module's
  // MAC; cycle disconnect, connect, disable, enable; then open.
  const std::vector<std::string> setup = {"close",
                                          "connect Adapter 1",
                                          "enable Adapter 1",
                                          "ip 192.168.1.1/255.255.255.0",
                                          "mtu 1300",
                                          "mac 001A2B3C4D5E",
                                          "disconnect Adapter 1",
                                          "connect Adapter 1",
                                          "disable Adapter 1",
                                          "enable Adapter 1",
                                          "open"};
  EXPECT_EQ(calls.Take(), setup);
  // After the failed open the channel falls back to state 2 and asks for GET_PORT_INFO again.
  EXPECT_EQ(chan.ConfigState(), 2);
  EXPECT_EQ(chan.ModuleMac(), (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  ConfigsSent();
  // The retry must not go out at 2900 ms, only once a full 3000 ms has passed.
  Tick(2900);
  EXPECT_TRUE(ConfigsSent().empty());
  Tick(100);
  EXPECT_EQ(ConfigsSent(), std::vector<int>{1});
  tap->openResult = true;
  Ack(1);
  // The second acknowledgement runs the whole setup again, and this time the open succeeds.
  EXPECT_EQ(calls.Take(), setup);
  EXPECT_EQ(chan.ConfigState(), 3);

  chan.Close();
  // Close closes the device, then disconnects and disables the adapter.
  EXPECT_EQ(calls.Take(), (std::vector<std::string>{"close", "disconnect Adapter 1", "disable Adapter 1"}));
}

// The adapter opens only after the adapter tool has run its commands; meanwhile the channel asks
// the module for nothing, and a channel closed meanwhile does not open it.
TEST_F(NetChanelTest, AdapterOpensOnceTheToolHasRun) {
  adapters.holdCommands = true;
  ASSERT_TRUE(chan.Open(session.get()));
  Tick(100);
  Ack(0);
  Tick(100);
  Ack(1);
  // Setup stops at enable; the rest waits on the held continuation.
  EXPECT_EQ(calls.Take().back(), "enable Adapter 1");
  EXPECT_EQ(chan.ConfigState(), 2);
  ConfigsSent();
  // 5000 ms is more than the 3 s retry period, yet the channel must stay quiet while the adapter
  // is being set up.
  Tick(5000);
  EXPECT_TRUE(ConfigsSent().empty()) << "no new request while the adapter is set up";
  ASSERT_EQ(adapters.held.size(), 1u);
  adapters.held[0]();
  // RunPending runs whatever the continuation posted before the calls are read.
  loop.RunPending();
  EXPECT_EQ(calls.Take(), std::vector<std::string>{"open"});
  EXPECT_EQ(chan.ConfigState(), 3);

  chan.Close();
  adapters.held.clear();
  ASSERT_TRUE(chan.Open(session.get()));
  Tick(100);
  Ack(0);
  Tick(100);
  Ack(1);
  // This closes the channel before the held continuation runs. When it runs later, nothing may
  // open the device.
  chan.Close();
  calls.Take();
  ASSERT_EQ(adapters.held.size(), 1u);
  adapters.held[0]();
  loop.RunPending();
  EXPECT_TRUE(calls.Take().empty()) << "closed meanwhile: the adapter stays closed";
}

TEST_F(NetChanelTest, FramesFromTheAdapterAreFilteredAndLogged) {
  // Before the handshake completes nothing goes out.
  ASSERT_TRUE(chan.Open(session.get()));
  auto early = IcmpEcho("192.168.1.1", "192.168.1.15");
  // The frame arrives before the handshake. Quiet confirms that nothing reached the server.
  tap->receiver(early.data(), early.size());
  EXPECT_TRUE(server.Quiet());
  chan.Close();
  // BringOnline calls Open again, so the early channel is closed first.
  BringOnline();

  struct Case {
    const char* what;
    B frame;
    bool sent;
    std::vector<std::string> lines;
  };
  B ipv6 = EthFrame(0x86DD, B(40, 0));
  B rarp = EthFrame(0x8035, B(28, 0));
  B other = EthFrame(0x88CC, B(20, 0));
  // In these cases, an IPv4 destination inside IPMIN..IPMAX or the subnet broadcast goes out,
  // while one outside the range or on another subnet is dropped with a level-3 line. ARP goes out;
  // IPv6 and RARP are logged but dropped; an unlisted type goes out unlogged. A 30-byte IPv4
  // frame, shorter than its 14 + 20 byte headers, is dropped silently.
  const std::vector<Case> cases = {
      {"echo in range",
       IcmpEcho("192.168.1.1", "192.168.1.15"),
       true,
       {"1 Net Chanel Out: ETH_TYPE_IPV4 src=192.168.1.1,dst=192.168.1.15, past",
        "1 --Protocol:ICMP,type=ICMP_TYPE_ECHO_REQUEST, ID=4660,SeqNum=7"}},
      {"outside the range",
       IcmpEcho("192.168.1.1", "192.168.1.30"),
       false,
       {"3 Net Chanel: src=192.168.1.1,dst=192.168.1.30, ignored"}},
      {"other subnet",
       IcmpEcho("192.168.1.1", "192.168.2.15"),
       false,
       {"3 Net Chanel: src=192.168.1.1,dst=192.168.2.15, ignored"}},
      {"subnet broadcast",
       IcmpEcho("192.168.1.1", "192.168.1.255"),
       true,
       {"1 Net Chanel Out: ETH_TYPE_IPV4 src=192.168.1.1,dst=192.168.1.255, past",
        "1 --Protocol:ICMP,type=ICMP_TYPE_ECHO_REQUEST, ID=4660,SeqNum=7"}},
      {"arp",
       ArpRequest(),
       true,
       {"1 Net Chanel Out: ETH_TYPE_ARP",
        "1 --hrd=1,pro=2048,op=ARP_OPCODE_ARP_REQUEST,spa=192.168.1.1,tpa=192.168.1.15"}},
      {"ipv6", ipv6, false, {"1 Net Chanel Out: ETH_TYPE_IPV6"}},
      {"rarp", rarp, false, {"1 Net Chanel Out: ETH_TYPE_RARP"}},
      {"other ethertype", other, true, {}},
      {"ipv4 too short to filter", B(early.begin(), early.begin() + 30), false, {}},
  };
  for (const auto& c : cases) {
    tap->receiver(c.frame.data(), c.frame.size());
    // A frame expected to go out gets 2 s to arrive. Absence is judged after only 50 ms.
    auto d = server.Next(c.sent ? 2000 : 50);
    if (c.sent) {
      ASSERT_TRUE(d) << c.what;
      EXPECT_EQ(d->command(), wire::NET_DATA) << c.what;
      // A NET_DATA payload after its first 18 bytes is the frame exactly as the adapter gave it.
      EXPECT_EQ(B(d->bytes.begin() + 18, d->bytes.end()), c.frame) << c.what;
    } else {
      EXPECT_FALSE(d) << c.what;
    }
    EXPECT_EQ(TakeLogs(), c.lines) << c.what;
  }
  // Trace: two IPv4 frames sent at 14 + 28 = 42 bytes each, the ARP frame at 42 and the other type
  // at 14 + 20 = 34. Dropped frames add nothing.
  EXPECT_EQ(chan.bytesToModule.load(), 42.0 * 2 + 42 + 34);

  // A lost module restarts the handshake; frames wait for it again.
  chan.Reset();
  tap->receiver(early.data(), early.size());
  EXPECT_FALSE(server.Next(50));
}

TEST_F(NetChanelTest, FramesFromTheModuleLoseTheirTagAndTooShortOnesAreDropped) {
  auto netData = [](B frame) {
    return test::Packet(
        wire::NET_DATA_FROM_MODULE,
        [&] {
          // Two bytes come before the frame in a NET_DATA_FROM_MODULE payload.
          B p = {0, 0};
          p.insert(p.end(), frame.begin(), frame.end());
          return p;
        }(),
        5);
  };
  auto untagged = netData(B(64, 0x11));
  // The channel is not open yet, so this frame is neither written nor counted in bytesFromModule.
  chan.OnData(untagged.data(), untagged.size());  // not open: dropped
  BringOnline();
  chan.OnData(untagged.data(), untagged.size());
  B tagged(68, 0x22);
  tagged[12] = 0x81;
  tagged[13] = 0x00;
  auto taggedPacket = netData(tagged);
  chan.OnData(taggedPacket.data(), taggedPacket.size());
  // A 17-byte tagged frame is counted in bytesFromModule but never written to the adapter.
  B shortTagged(17, 0x33);
  shortTagged[12] = 0x81;
  shortTagged[13] = 0x00;
  auto shortPacket = netData(shortTagged);
  chan.OnData(shortPacket.data(), shortPacket.size());
  // Thirteen bytes is shorter than an Ethernet header; such a frame is neither counted nor
  // written.
  auto tooShort = netData(B(13, 0x44));
  chan.OnData(tooShort.data(), tooShort.size());

  ASSERT_EQ(tap->written.size(), 2u);
  // An untagged frame goes through as is, last four bytes included.
  EXPECT_EQ(tap->written[0], B(64, 0x11)) << "the frame check sequence travels on";
  EXPECT_EQ(tap->written[1].size(), 64u);
  EXPECT_TRUE(ethernet::HasValidFcs(tap->written[1].data(), 64));
  // The count is 64 + 68 + 17: the frames received while open, except the 13-byte one.
  EXPECT_EQ(chan.bytesFromModule.load(), 64.0 + 68 + 17);
}

}  // namespace
}  // namespace murvik
