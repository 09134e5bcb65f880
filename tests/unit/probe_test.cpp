// The debug dialog's work on the manual loop: the test stages against a scripted server, the
// information reply per model, the scan cursor and the scan threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/manual_loop.h"
#include "platform/message_box.h"
#include "probe/debug_test.h"
#include "probe/module_info.h"
#include "probe/probe_stage.h"
#include "probe/scan_cursor.h"
#include "support/ready_chanels.h"
#include "support/scripted_server.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"

namespace murvik {
namespace {

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  // The first octet goes in the lowest byte, so Ip(10, 0, 0, 5) is 0x0500000A.
  return static_cast<std::uint32_t>(a | (b << 8) | (c << 16) | (d << 24));
}

// rfind at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ProbeStage, SummaryArithmetic) {
  struct Case {
    std::vector<int> delays;  // -1: no reply
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{10, 20, 30, 41, -1, -1, -1, -1, -1, -1}, "模块响应4次，丢包6次，平均响应延时25ms"},  // 101/4
      {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}, "模块响应0次，丢包10次"},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 6}, "模块响应10次，丢包0次，平均响应延时5ms"},
  };
  for (const Case& c : cases) {
    TProbeStage stage;
    stage.sent = 10;
    for (int i = 0; i < 10; ++i) {
      // Send times are 300 ms apart on a wall-clock base. Answer measures the delay as arrival
      // minus sendTime[i].
      stage.sendTime[i] = 1'700'000'000'000 + i * 300;
      if (c.delays[i] >= 0) {
        EXPECT_TRUE(stage.Answer(i, stage.sendTime[i] + c.delays[i]));
      }
    }
    EXPECT_EQ(stage.Summary("模块"), c.expected);
  }
}

TEST(ProbeStage, OnlyTheFirstReplyToASentProbeCounts) {
  TProbeStage stage;
  stage.sent = 2;
  stage.sendTime = {1000, 1300};
  EXPECT_TRUE(stage.Answer(1, 1310));
  EXPECT_FALSE(stage.Answer(1, 1320));  // duplicate
  // Sequence 2 equals sent, so it counts as never sent. 9999 is likewise out of range, and replies
  // stays at 1.
  EXPECT_FALSE(stage.Answer(2, 1330));  // not sent yet: left over from an earlier test
  EXPECT_FALSE(stage.Answer(9999, 1330));
  EXPECT_EQ(stage.replies, 1);
  // Probe numbers are shown 1-based with three digits. 1310 − 1300 gives 10 ms, and an unanswered
  // probe shows "---".
  EXPECT_TRUE(EndsWith(stage.ProbeLine(1, "云服务器"), "][002]云服务器响应延时:10ms"));
  EXPECT_TRUE(EndsWith(stage.ProbeLine(0, "云服务器"), "=>---][001]云服务器响应延时:---ms"));
}

TEST(ScanCursor, CoversTheLastOctetsOfTheFirstAddressesNetwork) {
  struct Case {
    std::uint32_t min, max;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {Ip(192, 168, 1, 250), Ip(192, 168, 2, 3), {Ip(192, 168, 1, 250)}},
      {Ip(10, 0, 0, 1),
       Ip(10, 0, 0, 5),
       {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3), Ip(10, 0, 0, 4), Ip(10, 0, 0, 5)}},
      {Ip(10, 0, 0, 254), Ip(10, 0, 0, 255), {Ip(10, 0, 0, 254), Ip(10, 0, 0, 255)}},
      {0, Ip(10, 0, 0, 5), {}},  // no range configured
  };
  for (const Case& c : cases) {
    TScanCursor cursor;
    cursor.Reset(c.min, c.max);
    std::vector<std::uint32_t> got;
    // The walk stops at either sentinel.
    for (std::uint32_t a; (a = cursor.Next()) != TScanCursor::kExhausted && a != TScanCursor::kNotStarted;)
      got.push_back(a);
    EXPECT_EQ(got, c.expected);
    // Once the walk is done, Next keeps answering kExhausted, except when no range was set.
    EXPECT_EQ(cursor.Next() == TScanCursor::kExhausted || c.min == 0, true);
  }
}

TEST(ModuleInfo, ReplyLinesByModelAndCapabilities) {
  auto reply = [](std::vector<std::pair<int, std::string>> set) {
    // Sixty lines of "x" with 52 to 59 blank, so only the lines a case sets carry information.
    std::vector<std::string> lines(60, "x");
    for (int n = 52; n <= 59; ++n) lines[n] = "";
    for (auto& [n, v] : set) lines[n] = v;
    return lines;
  };
  struct Case {
    const char* name;
    TModuleCapabilities caps;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"K2 two ports, first to the server, over NET1",
       {0, true, true, false, false},
       reply({{52, "0"}, {53, "1"}, {54, "0"}, {59, "5"}}),
       {"NET1功能:连接服务器", "NET1已连接", "NET2功能:连接设备", "NET2未连接", "连接云服务器:NET1"}},
      {"K2 two ports reversed, over NET2",
       {0, true, true, false, false},
       reply({{52, "1"}, {53, "0"}, {54, "1"}, {59, "5"}}),
       {"NET1功能:连接设备", "NET1未连接", "NET2功能:连接服务器", "NET2已连接", "连接云服务器:NET2"}},
      {"K2 one port to devices, Wi-Fi and 4G",
       {0, true, false, true, true},
       reply({{52, "7"}, {53, "1"}, {56, "1"}, {57, "80"}, {58, "+21x"}, {59, "4"}}),
       {"NET1功能:连接设备", "NET1已连接", "WIFI信号(0-100):80", "3G/4G信号(0-31):21", "连接云服务器:4G"}},
      {"K2 wired uplink but no port to the server: no cloud line",
       {0, true, false, false, false},
       reply({{52, "1"}, {59, "5"}}),
       {"NET1功能:连接设备", "NET1未连接"}},
      {"K5 with LAN ports, Wi-Fi off, wired",
       {1, true, true, true, false},
       reply({{52, "0"}, {53, "1"}, {54, "1"}, {55, "0"}, {56, "-1"}, {57, "60"}, {59, "5"}}),
       {"WAN功能:连接服务器", "WAN已连接", "LAN1 LAN2功能:连接设备", "LAN1已连接", "LAN2未连接", "WIFI信号(0-100):-1",
        "连接云服务器:WAN"}},
      {"K5 over Wi-Fi, unknown link type ignored after",
       {1, true, false, false, false},
       reply({{59, "6"}}),
       {"WAN功能:连接服务器", "WAN未连接", "连接云服务器:WIFI"}},
      {"short reply: line 52 missing reads as 0",
       {0, true, true, false, false},
       {"a", "b"},
       {"NET1功能:连接服务器", "NET1未连接", "NET2功能:连接设备", "NET2未连接"}},
  };
  for (const Case& c : cases) {
    TModuleInfo info;
    // Read takes a reply under the given capabilities, and InfoLines turns the result back into
    // display text.
    info.Read(c.lines, c.caps);
    EXPECT_EQ(InfoLines(info, c.caps), c.expected) << c.name;
  }
}

TEST(ModuleInfo, EmptyLinesKeepEarlierValues) {
  const TModuleCapabilities caps{0, true, true, true, true};
  std::vector<std::string> first(60, ""), second(60, "");
  first[52] = "0";
  first[53] = "1";
  first[57] = "75";
  first[58] = "30";
  first[59] = "3";
  second[52] = "1";  // always read
  TModuleInfo info;
  info.Read(first, caps);
  info.Read(second, caps);
  EXPECT_EQ(InfoLines(info, caps),
            (std::vector<std::string>{"NET1功能:连接设备", "NET1已连接", "NET2功能:连接服务器", "NET2未连接",
                                      "WIFI信号(0-100):75", "3G/4G信号(0-31):30", "连接云服务器:3G"}));
  // Traced: "DLXK2-4G" loses its first three characters, the variant follows after "-", and 31
  // becomes V3.1. "AB" with an empty variant gives "-", and 5 becomes V0.5.
  EXPECT_EQ(VersionLine("DLXK2-4G", "N2W", 31), "K2-4G-N2W V3.1");
  EXPECT_EQ(VersionLine("AB", "", 5), "- V0.5");
}

// A session online against a scripted server, with the dialog's work on it.
class DebugTestTest : public ::testing::Test {
 protected:
  // Added to loop time, this gives the wall clock, so probe timestamps follow the manual loop.
  static constexpr std::int64_t kWallBase = 1'700'000'000'000;

  void SetUp() override {
    ClientServices() = TClientServices{};
    ClientServices().loop = &loop;
    // The handler answers No, so no message box can block a test.
    SetMessageHandler([](MessageKind, const std::string&, const std::string&) { return false; });
    session = std::make_unique<TClient>(0);
    session->LOGNAME = "127.0.0.1";
    session->LOGPORT = server.Port();
    session->SN = "12345678901";
  }
  void TearDown() override {
    test.reset();
    session.reset();
    ClientServices() = TClientServices{};
    SetMessageHandler(nullptr);
  }

  // Three disabled serial ports and, when asked, an enabled network port with a range.
  void AddPorts(bool network) {
    for (int i = 0; i < 3; ++i) session->channels.push_back(std::make_unique<test::ReadyComChanel>("COM1"));
    auto net = std::make_unique<test::ReadyNetChanel>();
    net->USE = network ? 1 : 0;
    net->IPMIN = Ip(10, 0, 0, 1);
    net->IPMAX = Ip(10, 0, 0, 5);
    session->channels.push_back(std::move(net));
  }
  void Online(std::uint8_t features = 1) {
    ASSERT_TRUE(test::RegisterWith(loop, server, *session));
    // A query acknowledgement must be followed by a QUERY_PARAM request. Its answer carries the
    // model, variant, version 31 and the features byte, after which the link state must read 2.
    ASSERT_TRUE(test::DeliverTo(loop, server, test::QueryAck(0, 1, 1, 77)));
    ASSERT_TRUE(server.NextOf(wire::QUERY_PARAM));
    ASSERT_TRUE(test::DeliverTo(loop, server, test::ParamAck("DLXK2-4G", "N2W", 31, features)));
    ASSERT_EQ(session->LinkState(), 2);
  }
  void Make() {
    TDebugTest::Host host;
    host.writeLine = [this](const std::string& l) { lines.push_back(l); };
    // The dialog records the address it was offered and returns dialogAnswer; nullopt stands for a
    // cancelled dialog.
    host.askDeviceAddress = [this](std::uint32_t proposed) {
      proposedAddress = proposed;
      return dialogAnswer;
    };
    host.showError = [this](const std::string& t) { errors.push_back(t); };
    TDebugTest::Options options;
    options.wallClockMs = [this] { return kWallBase + loop.Now(); };
    // The lambda reads the pinger member at call time, so a test may set it after Make. While
    // unset it answers false.
    options.pinger = [this](std::uint32_t a) { return pinger ? pinger(a) : false; };
    test = std::make_unique<TDebugTest>(loop, host, options);
    test->SetSession(session.get());
  }

  // Runs one stage of ten probes: each answered one gets its reply after delay(i) ms (whole ticks,
  // so the next probe still leaves on a tick the loop stops at).
  void Stage(std::uint16_t probe, std::uint16_t ack, const std::function<int(int)>& delay) {
    for (int i = 0; i < 10; ++i) {
      std::optional<test::Datagram> sent;
      // Sent from the loop thread, so already waiting at the server when Advance returns.
      for (int t = 0; t < 200 && !(sent = server.NextOf(probe, 0)); ++t) loop.Advance(10);
      ASSERT_TRUE(sent) << "probe " << i;
      // Probes carry sequence numbers 0 to 9 in order.
      ASSERT_EQ(sent->header().seqId, static_cast<std::uint32_t>(i));
      if (const int d = delay(i); d >= 0) {
        loop.Advance(d);
        // Each reply carries sequence number i, matching the probe it answers.
        ASSERT_TRUE(test::DeliverTo(loop, server, test::Packet(ack, {}, 5, i))) << "reply " << i << " to " << probe;
      }
    }
  }
  std::vector<std::string> Matching(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  void RunWithoutDevice(bool network, std::optional<std::uint32_t> answer);
  // Lets the device thread finish and its reports run.
  void DrainDeviceStage() {
    // Each round waits up to 20 ms for work posted by the device thread, then advances the clock.
    // It gives up after 500 rounds.
    for (int i = 0; i < 500 && test->TestRunning(); ++i) {
      loop.WaitForPosted(20);
      loop.Advance(10);
    }
  }

  platform::ManualLoop loop;
  test::ScriptedServer server;
  std::unique_ptr<TClient> session;
  std::unique_ptr<TDebugTest> test;
  std::vector<std::string> lines, errors;
  std::optional<std::uint32_t> dialogAnswer;
  std::uint32_t proposedAddress = 0;
  std::function<bool(std::uint32_t)> pinger;
};

TEST_F(DebugTestTest, ThreeStagesWithSummaries) {
  AddPorts(true);
  Online();
  Make();
  dialogAnswer = Ip(10, 0, 0, 3);
  pinger = [n = std::make_shared<std::atomic<int>>(0)](std::uint32_t a) {
    return a == Ip(10, 0, 0, 3) && (*n)++ % 2 == 0;  // every other device probe answers
  };
  test->btnTestClick();
  EXPECT_EQ(proposedAddress, Ip(10, 0, 0, 1));  // no device selected: IPMIN
  ASSERT_TRUE(test->TestRunning());
  ASSERT_TRUE(test->TimerArmed());
  // Delays cycle 20, 30, 40. 20×4 + 30×3 + 40×3 = 290 over 10 replies gives the 29 ms average, and
  // probe 9 (i = 8) has 40 ms.
  Stage(wire::ECHO, wire::ECHO_ACK, [](int i) { return 20 + 10 * (i % 3); });
  // Probes 0 to 6 are answered after 40 ms and 7 to 9 are lost: 7 replies, 3 losses.
  Stage(wire::PING, wire::PING_ACK, [](int i) { return i < 7 ? 40 : -1; });
  // The module stage reports once a second has passed since its last probe.
  for (int i = 0; i < 120 && Matching("ping ").empty(); ++i) loop.Advance(10);
  DrainDeviceStage();
  ASSERT_FALSE(test->TestRunning());

  // At least 36 lines: the start line, thirty probe lines, the ping line, three summaries and the
  // end line.
  ASSERT_GE(lines.size(), 36u);
  EXPECT_TRUE(EndsWith(lines.front(), "]测试启动，请稍后..."));
  const auto relay = Matching("云服务器响应延时");
  ASSERT_EQ(relay.size(), 10u);
  EXPECT_TRUE(EndsWith(relay[0], "][001]云服务器响应延时:20ms"));
  EXPECT_TRUE(EndsWith(relay[8], "][009]云服务器响应延时:40ms"));
  const auto module = Matching("模块响应延时");
  ASSERT_EQ(module.size(), 10u);
  EXPECT_TRUE(EndsWith(module[6], "][007]模块响应延时:40ms"));
  EXPECT_TRUE(EndsWith(module[7], "=>---][008]模块响应延时:---ms"));
  EXPECT_EQ(Matching("ping ").size(), 1u);
  EXPECT_TRUE(EndsWith(Matching("ping ")[0], "]ping 10.0.0.3"));
  const auto device = Matching("设备响应延时");
  ASSERT_EQ(device.size(), 10u);
  EXPECT_TRUE(EndsWith(device[1], "=>---][002]设备响应延时:---ms"));
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail[0], "云服务器响应10次，丢包0次，平均响应延时29ms");
  EXPECT_EQ(tail[1], "模块响应7次，丢包3次，平均响应延时40ms");
  EXPECT_TRUE(StartsWith(tail[2], "设备响应5次，丢包5次"));
  EXPECT_TRUE(EndsWith(tail[3], "]测试结束"));
  EXPECT_FALSE(test->TimerArmed());
}

TEST_F(DebugTestTest, SilentRelayEndsTheTest) {
  AddPorts(false);
  Online();
  Make();
  test->btnTestClick();
  // With every relay probe lost, the test stops after the first stage with "no response" and the
  // termination line, and the timer is disarmed.
  Stage(wire::ECHO, wire::ECHO_ACK, [](int) { return -1; });
  loop.Advance(10);
  ASSERT_FALSE(test->TestRunning());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "云服务器无响应");
  EXPECT_TRUE(EndsWith(lines.back(), "]测试终止"));
  EXPECT_FALSE(test->TimerArmed());
}

// Without an enabled network port, or with the test IP dialog cancelled, there is no device stage.
void DebugTestTest::RunWithoutDevice(bool network, std::optional<std::uint32_t> answer) {
  AddPorts(network);
  Online();
  Make();
  dialogAnswer = answer;
  test->btnTestClick();
  Stage(wire::ECHO, wire::ECHO_ACK, [](int) { return 10; });
  Stage(wire::PING, wire::PING_ACK, [](int) { return 10; });
  for (int i = 0; i < 120 && test->TestRunning(); ++i) loop.Advance(10);
  ASSERT_FALSE(test->TestRunning());
  EXPECT_EQ(Matching("模块响应延时").size(), 10u);
  EXPECT_TRUE(Matching("ping ").empty());
  // Because the device stage never ran, not even the first two stages' summaries are written.
  EXPECT_TRUE(Matching("丢包").empty()) << "summaries only after a complete device stage";
  EXPECT_TRUE(EndsWith(lines.back(), "]测试终止"));
}

TEST_F(DebugTestTest, NoNetworkPortMeansNoDeviceStage) { RunWithoutDevice(false, Ip(10, 0, 0, 3)); }
TEST_F(DebugTestTest, CancelledTestIpDialogSkipsTheDeviceStage) { RunWithoutDevice(true, std::nullopt); }

TEST_F(DebugTestTest, ClosingDuringTheDeviceStageWaitsForItsThread) {
  AddPorts(true);
  Online();
  Make();
  dialogAnswer = Ip(10, 0, 0, 9);
  std::atomic<int> pings{0};
  // Each ping takes 20 ms, so the device stage is still running when Close is called.
  pinger = [&pings](std::uint32_t) {
    ++pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  };
  test->btnTestClick();
  Stage(wire::ECHO, wire::ECHO_ACK, [](int) { return 1; });
  Stage(wire::PING, wire::PING_ACK, [](int) { return 1; });
  for (int i = 0; i < 120 && Matching("ping ").empty(); ++i) loop.Advance(10);
  ASSERT_EQ(test->CurrentPhase(), TDebugTest::kDevicePing);
  test->Close();
  const int after = pings.load();
  EXPECT_FALSE(test->TestRunning());
  EXPECT_TRUE(EndsWith(lines.back(), "]测试终止"));
  // Close waits for the device thread. A ping count unchanged 50 ms later shows the thread has
  // ended.
  EXPECT_LT(after, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pings.load(), after) << "the device thread ended with the test";
  // Reports the thread queued before ending must not add lines after the termination line.
  loop.RunPending();  // reports still queued are dropped
  EXPECT_TRUE(EndsWith(lines.back(), "]测试终止"));
}

TEST_F(DebugTestTest, RefusalsWhenTheModuleIsNotOnline) {
  AddPorts(true);
  Make();  // never started
  // Before the module is online, each button writes its refusal and arms no timer.
  test->btnTestClick();
  test->btnQueryConfClick();
  test->btnScanDeviceClick();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"模块未连接，不能测试", "模块未连接，不能查询", "模块未连接，不能搜索设备"}));
  EXPECT_FALSE(test->TimerArmed());
}

TEST_F(DebugTestTest, InformationQuery) {
  AddPorts(false);
  Online();
  Make();
  test->btnQueryConfClick();
  ASSERT_TRUE(test->QueryPending());
  EXPECT_TRUE(EndsWith(lines.back(), "]正在查询模块信息，请稍后..."));
  ASSERT_TRUE(server.NextOf(wire::QUERY_INFO));
  std::string text;
  // The info text is sixty newline-ended lines; only 52 ("0"), 53 ("1") and 59 ("5") are set. Four
  // zero bytes come before it in the payload.
  for (int n = 0; n < 60; ++n) text += (n == 52 ? "0" : n == 53 ? "1" : n == 59 ? "5" : "") + std::string("\n");
  std::vector<std::uint8_t> payload(4 + text.size(), 0);
  std::copy(text.begin(), text.end(), payload.begin() + 4);
  ASSERT_TRUE(test::DeliverTo(loop, server, test::Packet(wire::INFO_ACK, payload, 5)));
  EXPECT_FALSE(test->QueryPending());
  EXPECT_FALSE(test->TimerArmed());
  const std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"K2-4G-N2W V3.1", "NET1功能:连接服务器", "NET1已连接", "NET2功能:连接设备",
                                            "NET2未连接", "WIFI信号(0-100):0", "连接云服务器:NET1"}));

  // Unanswered, it ends silently after 1.5 s; pressed again while pending, it ends at once.
  const std::size_t before = lines.size();
  test->btnQueryConfClick();
  // At 1400 ms the query is still pending; by 1600 ms it has ended without a line.
  loop.Advance(1400);
  EXPECT_TRUE(test->QueryPending());
  loop.Advance(200);
  EXPECT_FALSE(test->QueryPending());
  // One press starts a query and the next ends it at once. Only the started queries add a line
  // each, two in all.
  test->btnQueryConfClick();
  test->btnQueryConfClick();
  EXPECT_FALSE(test->QueryPending());
  EXPECT_EQ(lines.size(), before + 2);
}

TEST_F(DebugTestTest, OldFirmwareGetsTheVersionLineOnly) {
  AddPorts(false);
  // A features byte of 0 gives the version line and the upgrade notice only, with no query left
  // pending.
  Online(0);
  Make();
  test->btnQueryConfClick();
  EXPECT_EQ(lines, (std::vector<std::string>{"K2-4G-N2W V3.1", "模块固件版本低，请升级到最新版本"}));
  EXPECT_FALSE(test->QueryPending());
}

TEST_F(DebugTestTest, ScanFindsWhatAnswersWithinFourAttempts) {
  AddPorts(true);
  Online();
  Make();
  std::mutex m;
  std::map<std::uint32_t, int> attempts;
  pinger = [&](std::uint32_t a) {
    std::lock_guard lock(m);
    const int n = ++attempts[a];
    return (a == Ip(10, 0, 0, 2) && n == 4) || (a == Ip(10, 0, 0, 4) && n == 5) || a == Ip(10, 0, 0, 5);
  };
  test->btnScanDeviceClick();
  ASSERT_TRUE(test->ScanRunning());
  // A second press while scanning reports an error instead of starting a new scan.
  test->btnScanDeviceClick();
  EXPECT_EQ(errors, (std::vector<std::string>{"搜索中，请等待搜索结束"}));
  test->Close();  // the scan goes on
  for (int i = 0; i < 500 && test->ScanRunning(); ++i) {
    loop.WaitForPosted(20);
    loop.RunPending();
  }
  ASSERT_FALSE(test->ScanRunning());
  EXPECT_EQ(lines.front(), "搜索范围10.0.0.1-10.0.0.5，开始搜索（远程搜索可能需要几分钟，请等待提示搜索结束）");
  // The scan threads may report in any order, so the found lines are compared as a set.
  std::set<std::string> found(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(found, (std::set<std::string>{"找到设备10.0.0.2", "找到设备10.0.0.5"}));
  EXPECT_EQ(lines.back(), "搜索结束");
  std::lock_guard lock(m);
  EXPECT_EQ(attempts[Ip(10, 0, 0, 1)], 4);
  EXPECT_EQ(attempts[Ip(10, 0, 0, 4)], 4);
}

TEST_F(DebugTestTest, AScanSaysWhyNothingCanAnswer) {
  AddPorts(true);
  Online();
  TDebugTest::Host host;
  host.writeLine = [this](const std::string& l) { lines.push_back(l); };
  TDebugTest::Options options;
  options.pinger = [](std::uint32_t) { return false; };
  // The reason the pinger is unavailable is written as the second line, and the scan still runs to
  // its end line.
  options.pingerUnavailable = [] { return std::string("no ICMP socket"); };
  TDebugTest scan(loop, host, options);
  scan.SetSession(session.get());
  scan.btnScanDeviceClick();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "无法发送ICMP回显请求：no ICMP socket");
  for (int i = 0; i < 500 && scan.ScanRunning(); ++i) {
    loop.WaitForPosted(20);
    loop.RunPending();
  }
  EXPECT_EQ(lines.back(), "搜索结束");
}

TEST_F(DebugTestTest, AScanEndsWithTheProgram) {
  AddPorts(true);
  Online();
  Make();
  pinger = [](std::uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return false;
  };
  test->btnScanDeviceClick();
  ASSERT_TRUE(test->ScanRunning());
  // Destroying the dialog while a 30 ms ping is under way must wait for the scan threads.
  // RunPending then runs whatever they posted.
  test.reset();  // joins the threads after their attempt under way
  loop.RunPending();
}

}  // namespace
}  // namespace murvik
