// murvikd's sessions under attack from the network: datagrams from senders other than the server,
// and a server that refuses every registration. Everything goes through the real sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/client_config_file.h"
#include "integration/daemon_process.h"
#include "integration/sim_process.h"
#include "support/scripted_server.h"
#include "support/serial_pair_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "tunnel/client_mgr.h"
#include "tunnel/com_chanel.h"

namespace murvik {
namespace {

using test::WaitFor;

const std::string kModuleSn = "20230000001";
const std::string kOnline = kModuleSn + " (SN:" + kModuleSn + "): 模块已连接";

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whatever arrives on fd within ms.
std::string ReadFor(int fd, int ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class HostilePeerTest : public test::SerialPairFixture {
 protected:
  void TearDown() override {
    if (plc_ >= 0) close(plc_);
    daemon_.Terminate();
    daemon_.WaitForExit(5000);
    sim_.Stop();
    SerialPairFixture::TearDown();
  }

  void WriteConfig(std::uint16_t loginPort, bool serial) {
    TClientMgr mgr;
    auto s = TClientMgr::CreateIOServer(0);
    for (auto& c : s->channels) c->USE = 0;
    if (serial) {
      auto* com = dynamic_cast<TComChanel*>(s->channels[0].get());
      ASSERT_NE(com, nullptr);
      com->USE = 1;
      com->VPORT = "COM1";
      com->DPORT = "COM1";
      com->TransMode = 0;
    }
    s->NAME = s->SN = kModuleSn;
    s->PWD = "pw";
    s->LOGNAME = "127.0.0.1";
    s->LOGPORT = loginPort;
    mgr.Add(std::move(s));
    std::string error;
    ASSERT_TRUE(SaveConfigFile(home_.File("MURVIK3.xml"), mgr, TMainWindowState{}, &error)) << error;
  }

  // A module whose COM1 echoes, carried by murvikd onto the pair COM1 the PLC software holds open.
  void StartOnlineSession() {
    ASSERT_NE(Setupc("INSTALL PortName=COM# -").find("RealPortName=COM1"), std::string::npos);
    ASSERT_TRUE(sim_.Start({"--record", record_, "--module", "sn=" + kModuleSn + ",password=pw,com1=echo"}))
        << sim_.error;
    WriteConfig(sim_.loginPort, true);
    ASSERT_TRUE(daemon_.Start(home_.Path(), {"-v", "*"}));
    ASSERT_TRUE(daemon_.WaitForText(kOnline, 20000)) << daemon_.output;
    ASSERT_TRUE(test::WaitLineIdle(Visible(1)));
    plc_ = open(Visible(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(plc_, 0);
    ASSERT_TRUE(EchoWorks("hello"));
    ASSERT_TRUE(FindSession());
  }

  bool EchoWorks(const std::string& text) {
    if (write(plc_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) got += ReadFor(plc_, 50);
    return got.find(text) != std::string::npos;
  }

  // The session's address and id, from the last datagram of it the simulator received.
  bool FindSession() {
    return WaitFor(
        [&] {
          std::ifstream in(record_);
          for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("dir", "") != "rx" || j.value("sid", 0u) == 0) continue;
            const std::string peer = j.value("peer", "");
            pcPort_ = static_cast<std::uint16_t>(std::stoi(peer.substr(peer.find(':') + 1)));
            sid_ = j.value("sid", 0u);
          }
          return pcPort_ != 0;
        },
        std::chrono::seconds(10));
  }
  int RecordCount(const std::string& name, const std::string& dir) {
    std::ifstream in(record_);
    int n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find("\"dir\":\"" + dir + "\"") != std::string::npos &&
           line.find("\"name\":\"" + name + "\"") != std::string::npos;
    return n;
  }

  test::TempDir home_;
  std::string record_ = home_.File("sim.jsonl");
  test::SimProcess sim_;
  test::DaemonProcess daemon_;
  int plc_ = -1;
  std::uint16_t pcPort_ = 0;
  std::uint32_t sid_ = 0;
};

struct ForgedCase {
  const char* name;
  std::uint16_t command;
  std::vector<std::uint8_t> payload;
  int copies;
};

// Each of these, from the server itself, feeds the PLC's port, drops the link or ends the
// session. From any other sender they must change nothing but a counted log line.
TEST_F(HostilePeerTest, DatagramsFromOtherSendersChangeNothing) {
  StartOnlineSession();
  const ForgedCase cases[] = {
      {"serial data", wire::COM_DATA_FROM_MODULE, {0, 'F', 'O', 'R', 'G', 'E', 'D'}, 1},
      {"module lost", wire::IOSERVER_LOST, {}, 1},
      {"password refusal", wire::NAK_EX, {3, 0}, 1},
      {"a flood of refusals", wire::NAK_EX, {3, 0}, 2000},
  };
  std::uint32_t seq = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int queriesBefore = RecordCount("QUERY_IOSERVER", "rx");
    const std::size_t linesBefore = CountOf(daemon_.output, "datagram(s) not from the server");
    test::ScriptedServer attacker;  // a port of its own on the same host as the server
    for (int i = 0; i < c.copies; ++i)
      attacker.SendTo({htonl(INADDR_LOOPBACK), pcPort_}, test::Packet(c.command, c.payload, sid_, ++seq, 1000));

    EXPECT_EQ(ReadFor(plc_, 500), "") << "forged bytes reached the PLC software";
    daemon_.Pump(300);
    EXPECT_EQ(RecordCount("QUERY_IOSERVER", "rx"), queriesBefore) << "the link was dropped";
    EXPECT_EQ(daemon_.output.find("密码错误"), std::string::npos) << daemon_.output;
    EXPECT_TRUE(EchoWorks("still here"));
    // One line at once for the first drop; a flood does not turn into a flood of lines.
    ASSERT_TRUE(daemon_.WaitForText("datagram(s) not from the server", 2000));
    const std::size_t lines = CountOf(daemon_.output, "datagram(s) not from the server") - linesBefore;
    EXPECT_LE(lines, 1u) << daemon_.output.substr(daemon_.output.size() > 4000 ? daemon_.output.size() - 4000 : 0);
  }
  EXPECT_NE(
      daemon_.output.find("dropped 1 datagram(s) not from the server 127.0.0.1:" + std::to_string(sim_.loginPort)),
      std::string::npos);
  daemon_.Terminate();
  EXPECT_EQ(daemon_.WaitForExit(5000), 0) << daemon_.output;
}

// A server that answers every REGISTER with a refusal the session does not stop on.
TEST_F(HostilePeerTest, RepeatedRefusalsArePacedNotFlooded) {
  struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> reason;
  };
  const RefusalCase cases[] = {{"unlisted reason 7", {7, 0}}, {"unlisted reason 200", {200, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedServer server;
    WriteConfig(server.Port(), false);
    ASSERT_TRUE(daemon_.Start(home_.Path(), {"-v", "*"}));
    int registers = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < end) {
      auto d = server.Next(100);
      if (!d || d->command() != wire::REGISTER) continue;
      ++registers;
      server.SendTo(d->from, test::Packet(wire::NAK_EX, c.reason, 0));
    }
    // At once, then 1 s, 2 s and 3 s apart: five at most in 4.5 s, where an unpaced session sends
    // thousands.
    EXPECT_GE(registers, 3) << "the session must keep registering";
    EXPECT_LE(registers, 6);
    daemon_.Terminate();
    EXPECT_EQ(daemon_.WaitForExit(5000), 0) << daemon_.output;
    EXPECT_EQ(CountOf(daemon_.output, "the server keeps refusing (NAK_EX)"), 1u) << daemon_.output;
    EXPECT_EQ(daemon_.output.find("错误"), std::string::npos) << daemon_.output;
  }
}

}  // namespace
}  // namespace murvik
