// murvik-sim's answers to the PC's debug probes (ECHO, PING, QUERY_INFO), configured, late or
// missing on request.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "integration/sim_pc.h"
#include "integration/sim_process.h"
#include "tunnel/wire_format.h"

namespace {

namespace wire = murvik::wire;
using murvik::test::Bytes;
using murvik::test::SimPc;
using murvik::test::SimProcess;
using murvik::test::Stats;
using murvik::test::TempPath;
using murvik::test::WaitForStats;

// The serial the module registers under; Join answers its challenge with the password from the
// same option string.
const std::string kSn = "12345678901";
const std::string kModule = "sn=" + kSn + ",password=secret";

// Adds to SimPc a login, probes aimed at the server that serves the session, and checks on the
// answers; sid, port_ and socket_ come from SimPc.
class Pc : public SimPc {
 public:
  // Registers; answers the port of the server that serves the session (the relay after a
  // REDIRECT), 0 on failure.
  std::uint16_t Join(const SimProcess& sim) {
    const std::string client = "TC0123456789AB";
    port_ = sim.loginPort;
    Send(wire::EncodeRegister(kSn, client));
    auto first = Receive(5000);
    // Nothing within 5 s, or a first answer that is not a challenge, ends the join with 0.
    auto challenge = first ? wire::DecodeRegChallenge(first->data(), first->size()) : std::nullopt;
    if (!challenge) return 0;
    sid = challenge->sessionId;
    // The digest is built from the challenge and "secret", so changing the password in kModule
    // makes this join fail.
    Send(wire::EncodeRegResponse(sid, kSn, client, wire::ChallengeDigest(challenge->challenge, "secret")));
    auto last = Receive(5000);
    auto head = last ? wire::ReadHeader(last->data(), last->size()) : std::nullopt;
    if (head && head->command == wire::REG_OK) return port_;
    // The assignment both returns the relay's port and leaves port_ on it, so later sends go to
    // the relay.
    if (head && head->command == wire::REDIRECT) return port_ = sim.relayPort;
    return 0;
  }
  void SendVia(std::uint16_t port, const Bytes& d) {
    socket_.SendTo(murvik::platform::SockAddrV4{murvik::platform::Ipv4FromText("127.0.0.1"), port}, d.data(), d.size());
  }
  // Stamping after encoding lets a test put a wrong session or a module id into an otherwise valid
  // ECHO.
  Bytes Echo(std::uint32_t seq, std::uint32_t session, std::uint32_t ioServerId) {
    Bytes d = wire::EncodeEcho(seq);
    wire::StampIds(d.data(), session, ioServerId);
    return d;
  }
  // The probe of the kind ("echo" or "ping") to the serving server.
  void Probe(const std::string& kind, std::uint32_t seq) {
    // An echo carries io server id 0 and goes through Send; a ping goes through ToModule.
    if (kind == "echo")
      Send(Echo(seq, sid, 0));
    else
      ToModule(wire::EncodePing(seq));
  }
  // The header of the next datagram, which must carry the command.
  std::optional<wire::Header> Expect(std::uint16_t command) {
    // Waits up to 5 s; a timeout or another command adds a failure and gives nullopt, so callers
    // ASSERT on the result.
    auto d = Receive(5000);
    if (!d) {
      ADD_FAILURE() << "no answer, expected 0x" << std::hex << command;
      return std::nullopt;
    }
    auto h = wire::ReadHeader(d->data(), d->size());
    EXPECT_TRUE(wire::IsValidDatagram(d->data(), d->size()));
    if (!h || h->command != command) {
      ADD_FAILURE() << "got 0x" << std::hex << (h ? h->command : 0) << ", expected 0x" << command;
      return std::nullopt;
    }
    return h;
  }
  // True while a datagram is still queued on the socket, which would be an answer that should not
  // have come.
  bool Waiting() const { return socket_.Readable(); }
};

std::uint16_t ReplyTo(const std::string& kind) { return kind == "echo" ? wire::ECHO_ACK : wire::PING_ACK; }

class SimEcho : public ::testing::TestWithParam<bool> {};

// Runs against the login server alone and, with the parameter set, with a relay that serves the
// session.
TEST_P(SimEcho, IsAnsweredWithItsSeqIdByTheServerServingTheSessionOnly) {
  const bool relay = GetParam();
  std::vector<std::string> args = {"--module", kModule};
  if (relay) args.insert(args.end(), {"--relay-port", "0"});
  SimProcess sim;
  ASSERT_TRUE(sim.Start(args)) << sim.error;
  Pc pc;
  const std::uint16_t serving = pc.Join(sim);
  ASSERT_EQ(serving, relay ? sim.relayPort : sim.loginPort);

  // No answer: an unknown session, a module id where none belongs, the login server behind a relay.
  pc.SendVia(serving, pc.Echo(100, pc.sid + 1, 0));
  pc.SendVia(serving, pc.Echo(101, pc.sid, SimPc::kModuleId));
  if (relay) pc.SendVia(sim.loginPort, pc.Echo(102, pc.sid, 0));
  for (std::uint32_t seq = 0; seq < 10; ++seq) {
    pc.Probe("echo", seq);
    auto h = pc.Expect(wire::ECHO_ACK);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->seqId, seq);
    EXPECT_EQ(h->sessionId, pc.sid);
    EXPECT_EQ(h->ioServerId, 0u);
    EXPECT_EQ(h->length, 0u);
  }
  // Ten answered echoes plus the two with a wrong session and a module id make 12; behind a relay
  // the one sent to the login server makes 13.
  const int echoes = relay ? 13 : 12;
  // Once the simulator has counted every echo, unanswered ones included, any answer to them would
  // already be queued when Waiting is checked.
  ASSERT_TRUE(WaitForStats(sim, [&](const auto& j) { return j["rx_by_cmd"]["ECHO"] == echoes; }));
  EXPECT_FALSE(pc.Waiting());
  EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SimEcho, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relay" : "Login"; });

// The lines of the INFO_ACK that answers a QUERY_INFO now.
std::vector<std::string> QueryInfo(Pc& pc) {
  pc.ToModule(wire::EncodeQueryInfo());
  auto d = pc.Receive(5000);
  if (!d) {
    ADD_FAILURE() << "no INFO_ACK";
    return {};
  }
  auto h = wire::ReadHeader(d->data(), d->size());
  EXPECT_TRUE(h && h->command == wire::INFO_ACK && h->ioServerId == SimPc::kModuleId && h->sessionId == pc.sid);
  // Four bytes the PC skips, then LF-ended lines up to the end of the payload.
  const std::string text(d->begin() + 20, d->end());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  auto info = wire::DecodeInfoAck(d->data(), d->size());
  if (!info || info->lines.size() != 60) {
    ADD_FAILURE() << "INFO_ACK without its 60 lines";
    return {};
  }
  return {info->lines.begin() + 52, info->lines.end()};
}

TEST(SimInfo, SendsTheConfiguredLinesAndTakesChangesWhileRunning) {
  SimProcess sim;
  // An LF in the type text must not shift the numbered lines.
  ASSERT_TRUE(sim.Start({"--module", kModule + ",devtype=DLXK2\\nQ,info52=1,info53=1,info54=0,info55=,info56=-1,"
                                               "info57=80,info58=20,info59=5"}))
      << sim.error;
  Pc pc;
  ASSERT_NE(pc.Join(sim), 0);
  using Lines = std::vector<std::string>;
  EXPECT_EQ(QueryInfo(pc), (Lines{"1", "1", "0", "", "-1", "80", "20", "5"}));

  // The answer repeats the command; the text "\r6" is stored as a carriage return followed by 6,
  // as changed shows.
  EXPECT_EQ(sim.Command("info " + kSn + " 52=0 55=1 56= 59=\\r6"), "OK info " + kSn + " 52=0 55=1 56= 59=\\r6");
  // A bad item changes nothing, not even the good items before it.
  EXPECT_EQ(sim.Command("info " + kSn + " 53=7 60=1").rfind("ERR ", 0), 0u);
  const Lines changed = {"0", "1", "0", "1", "", "80", "20", "\r6"};
  EXPECT_EQ(QueryInfo(pc), changed);
  // The stats report the same eight lines the module sends.
  EXPECT_EQ(Stats(sim)["modules"][0]["info"], nlohmann::json(changed));
  EXPECT_EQ(sim.Stop(), 0);
}

struct DropCase {
  const char* name;
  std::string kind;    // "echo" or "ping"
  std::string option;  // module option, or "" to use the command
};

class SimDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(SimDrop, LeavesTheNextRepliesOutThenAnswersAgain) {
  const DropCase& c = GetParam();
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--module", kModule + c.option})) << sim.error;
  Pc pc;
  ASSERT_NE(pc.Join(sim), 0);
  // Without a module option the drop of two replies is set on the running simulator by command.
  if (c.option.empty()) {
    const std::string command = c.kind + " " + kSn + " drop 2";
    ASSERT_EQ(sim.Command(command), "OK " + command);
  }
  // The first answer that comes is the third probe's.
  for (std::uint32_t seq = 0; seq < 4; ++seq) pc.Probe(c.kind, seq);
  // Probes 0 and 1 are dropped, so the answers to 2 and 3 arrive in order.
  for (std::uint32_t seq = 2; seq < 4; ++seq) {
    auto h = pc.Expect(ReplyTo(c.kind));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->seqId, seq);
  }
  auto shaping = Stats(sim)["modules"][0][c.kind];
  // Two replies were dropped and none remain to drop.
  EXPECT_EQ(shaping["dropped"], 2);
  EXPECT_EQ(shaping["drop_left"], 0);

  // Dropping 0 ends a drop in progress.
  for (const char* n : {"5", "0"}) {
    const std::string command = c.kind + " " + kSn + " drop " + n;
    ASSERT_EQ(sim.Command(command), "OK " + command);
  }
  pc.Probe(c.kind, 9);
  auto h = pc.Expect(ReplyTo(c.kind));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->seqId, 9u);
  EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimDrop,
                         ::testing::Values(DropCase{"EchoByCommand", "echo", ""}, DropCase{"PingByCommand", "ping", ""},
                                           DropCase{"EchoByOption", "echo", ",echodrop=2"},
                                           DropCase{"PingByOption", "ping", ",pingdrop=2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One JSON object per line; parsing without exceptions turns a bad line into a discarded value,
// which fails the check but is still kept.
std::vector<nlohmann::json> ReadRecord(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object()) << line;
    out.push_back(j);
  }
  return out;
}

// The record line of that direction, command name and SEQ_ID; null when there is none.
nlohmann::json Line(const std::vector<nlohmann::json>& record, const char* dir, const char* name, int seq) {
  for (const auto& j : record)
    if (j["dir"] == dir && j.value("name", "") == name && j.value("seq", -1) == seq) return j;
  return nullptr;
}

TEST(SimDelay, HoldsRepliesOnATimerAndRecordsTheDelay) {
  const std::string record = TempPath("debug_delay.jsonl");
  SimProcess sim;
  // pingdelay=300 holds each PING_ACK for 300 ms from the start; the record file is read back
  // after Stop.
  ASSERT_TRUE(sim.Start({"--module", kModule + ",pingdelay=300", "--record", record})) << sim.error;
  Pc pc;
  ASSERT_NE(pc.Join(sim), 0);

  // A reply held back for a minute still waits when a prompt one overtakes it.
  ASSERT_EQ(sim.Command("echo " + kSn + " delay 60000"), "OK echo " + kSn + " delay 60000");
  pc.Probe("echo", 1);
  // waiting counts replies on a timer; 1 means the echo to seq 1 is held, not lost.
  ASSERT_TRUE(WaitForStats(sim, [](const auto& j) { return j["waiting"] == 1; }));
  EXPECT_FALSE(pc.Waiting());
  // Delay 0 applies only to later echoes; the held reply keeps its minute.
  ASSERT_EQ(sim.Command("echo " + kSn + " delay 0"), "OK echo " + kSn + " delay 0");
  pc.Probe("echo", 2);
  auto echo = pc.Expect(wire::ECHO_ACK);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->seqId, 2u);

  // The module option holds PING_ACK back; it comes all the same.
  pc.Probe("ping", 5);
  auto ping = pc.Expect(wire::PING_ACK);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->seqId, 5u);
  auto stats = Stats(sim);
  EXPECT_EQ(stats["modules"][0]["ping"]["delay_ms"], 300);
  // The ping to seq 5 and the echo to seq 1 were delayed; the prompt echo to seq 2 is not counted.
  EXPECT_EQ(stats["modules"][0]["ping"]["delayed"], 1);
  EXPECT_EQ(stats["modules"][0]["echo"]["delayed"], 1);
  // The echo to seq 1 is still on its timer.
  EXPECT_EQ(stats["waiting"], 1);
  EXPECT_EQ(sim.Stop(), 0);  // with a reply still on its timer

  const auto lines = ReadRecord(record);
  const auto pingIn = Line(lines, "rx", "PING", 5), pingOut = Line(lines, "tx", "PING_ACK", 5);
  ASSERT_TRUE(pingIn.is_object() && pingOut.is_object());
  EXPECT_EQ(pingIn["reply_delay_ms"], 300);
  EXPECT_EQ(pingOut["delayed_ms"], 300);
  for (const auto& j : {pingIn, pingOut}) EXPECT_TRUE(j["wall_ms"].is_number_integer()) << j;
  EXPECT_EQ(Line(lines, "rx", "ECHO", 1)["reply_delay_ms"], 60000);
  // The held echo reply never went out, so the record has no tx line for it.
  EXPECT_TRUE(Line(lines, "tx", "ECHO_ACK", 1).is_null());
  EXPECT_FALSE(Line(lines, "tx", "ECHO_ACK", 2).contains("delayed_ms"));
  std::remove(record.c_str());
}

TEST(SimDebugSettings, RejectsBadValuesAndKeepsTheOldOnes) {
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--module", kModule})) << sim.error;
  const std::string sn = " " + kSn + " ";
  // Refused: a delay above the 60000 taken earlier or below 0, a count that is no number or needs
  // 33 bits, an unknown setting or serial, a missing count, info with no item, item 51, an item
  // without '=', a line feed or NUL in a value, and a 33-character value.
  for (const std::string& bad : std::vector<std::string>{
           "echo" + sn + "delay 60001", "echo" + sn + "delay -1", "ping" + sn + "drop x",
           "ping" + sn + "drop 4294967296", "echo" + sn + "slow 1", "echo 99999999999 drop 1", "ping" + sn + "drop",
           "info" + sn, "info" + sn + "51=1", "info" + sn + "53", "info" + sn + "53=\\n", "info" + sn + "53=\\x00",
           "info" + sn + "53=" + std::string(33, '1'), "info 99999999999 53=1"})
    EXPECT_EQ(sim.Command(bad).rfind("ERR ", 0), 0u) << bad;
  // After all refusals the delays and drop counts are still 0 and the info line at index 1 still
  // holds "1".
  auto module = Stats(sim)["modules"][0];
  for (const char* kind : {"echo", "ping"}) {
    EXPECT_EQ(module[kind]["delay_ms"], 0) << kind;
    EXPECT_EQ(module[kind]["drop_left"], 0) << kind;
  }
  EXPECT_EQ(module["info"][1], "1");
  EXPECT_EQ(sim.Stop(), 0);

  // The same kinds of fault given as module options stop the start, and Stop then reports status
  // 2.
  for (const char* option : {",echodelay=60001", ",pingdrop=-1", ",info51=1", ",info53=\\n", ",infoxx=1"}) {
    SimProcess refused;
    EXPECT_FALSE(refused.Start({"--module", kModule + option}, 5000)) << option;
    EXPECT_EQ(refused.Stop(), 2) << option;
  }
}

}  // namespace
