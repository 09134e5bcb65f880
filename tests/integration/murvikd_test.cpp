// murvikd as a user runs it: against murvik-sim, with a configuration directory of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/client_config_file.h"
#include "integration/daemon_process.h"
#include "integration/sim_process.h"
#include "platform/run_lock.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"
#include "tunnel/client_mgr.h"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home directory, which is both murvikd's configuration directory and the
// place for the simulator's record, plus one daemon process and one simulator process.
class MurvikdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests out of each other's
    // directories, and the remove_all clears whatever an earlier run with the same id left behind.
    home_ = fs::temp_directory_path() / ("murvikd-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // The simulator appends one JSON object per line here when started with --record, and
    // CountInRecord searches these lines.
    record_ = (home_ / "sim.jsonl").string();
  }
  void TearDown() override { fs::remove_all(home_); }

  // Writes MURVIK3.xml with a single module that uses serial number 20230000001, matching the
  // simulator's "--module sn=20230000001" in the tests. A failing ASSERT here returns only from
  // this helper.
  void WriteConfig(std::uint16_t loginPort, const std::string& password, bool netUse = false,
                   const std::string& logName = "127.0.0.1", const std::string& name = "Line 1") {
    TClientMgr mgr;
    auto s = TClientMgr::CreateIOServer(0);
    // All channels start off, so a module needs no local ports unless netUse turns channel 3 on.
    for (auto& c : s->channels) c->USE = 0;
    s->channels[3]->USE = netUse ? 1 : 0;
    s->NAME = name;
    s->SN = "20230000001";
    s->PWD = password;
    s->LOGNAME = logName;
    s->LOGPORT = loginPort;
    mgr.Add(std::move(s));
    std::string error;
    ASSERT_TRUE(SaveConfigFile((home_ / "MURVIK3.xml").string(), mgr, TMainWindowState{}, &error)) << error;
  }

  // Runs murvikd; output collects stdout and stderr.
  void Launch(std::vector<std::string> args) {
    // Session start lists the port pairs: keep the pair tool out of the machine's driver state.
    setenv("MURVIK_DRIVER_STATE", (home_ / "driver-state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", (home_ / "dev").c_str(), 1);
    // The daemon is started with home_ as its directory, so it reads the MURVIK3.xml written by
    // WriteConfig and creates MURVIK3.run there.
    ASSERT_TRUE(daemon_.Start(home_.string(), args));
  }
  bool WaitForText(const std::string& text, int ms) { return daemon_.WaitForText(text, ms); }
  int WaitForExit(int ms) { return daemon_.WaitForExit(ms); }
  // Counts matching lines, not matches, so a line with the needle twice counts once. A missing
  // record file reads as zero.
  int CountInRecord(const std::string& needle) {
    std::ifstream in(record_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(needle) != std::string::npos;
    return n;
  }

  fs::path home_;
  std::string record_;
  test::DaemonProcess daemon_;
  // Bound to the daemon's buffer, so output.clear() between launches makes later finds see only
  // the newest run.
  std::string& output = daemon_.output;
  test::SimProcess sim;
};

// Connects once, then on SIGTERM expects exit 0, the run lock released, the line reported offline,
// and exactly two NAK goodbyes in the record.
TEST_F(MurvikdTest, ReportsOnlineAndSaysGoodbyeOnSigterm) {
  ASSERT_TRUE(sim.Start({"--relay-port", "0", "--record", record_, "--module", "sn=20230000001,password=secret"}))
      << sim.error;
  WriteConfig(sim.loginPort, "secret");
  Launch({"*"});
  EXPECT_TRUE(WaitForText("Line 1 (SN:20230000001): 正在连接服务器...", 5000)) << output;
  EXPECT_TRUE(WaitForText("Line 1 (SN:20230000001): 模块已连接[默认][流量 ", 10000)) << output;
  // While sessions are up, the lock file in the home directory is held.
  EXPECT_TRUE(platform::RunLockHeld((home_ / "MURVIK3.run").string())) << "a download must see the sessions";
  daemon_.Terminate();
  EXPECT_EQ(WaitForExit(5000), 0) << output;
  EXPECT_FALSE(platform::RunLockHeld((home_ / "MURVIK3.run").string()));
  // By now the daemon has exited and its output is complete, so a short wait is enough.
  EXPECT_TRUE(WaitForText("Line 1 (SN:20230000001): 模块未连接", 100)) << output;
  // The simulator may not have recorded the goodbyes yet.
  test::WaitFor([&] { return CountInRecord("\"name\":\"NAK\"") >= 2; }, std::chrono::milliseconds(200));
  EXPECT_EQ(CountInRecord("\"dir\":\"rx\",\"server\":\"relay\"") > 0, true);
  EXPECT_EQ(CountInRecord("\"name\":\"NAK\""), 2) << "two goodbyes";
  EXPECT_EQ(sim.Stop(), 0);
}

// The same config is launched twice: owner-only, then readable by group and others. The warning
// and the chmod hint must appear only in the second run, and only once.
TEST_F(MurvikdTest, WarnsWhenOtherUsersCanReadThePasswords) {
  ASSERT_TRUE(sim.Start({"--module", "sn=20230000001,password=secret"})) << sim.error;
  WriteConfig(sim.loginPort, "secret");
  const std::string config = (home_ / "MURVIK3.xml").string();
  const std::string warning = "holds the module passwords and other users can read it";
  for (fs::perms mode :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read}) {
    fs::permissions(config, mode);
    Launch({"*"});
    ASSERT_TRUE(WaitForText("模块已连接", 10000)) << output;
    daemon_.Terminate();
    EXPECT_EQ(WaitForExit(5000), 0) << output;
    const bool open = (mode & fs::perms::others_read) != fs::perms::none;
    const std::size_t first = output.find(warning);
    EXPECT_EQ(first != std::string::npos, open) << output;
    if (open) {
      EXPECT_NE(output.find("chmod 600 " + config), std::string::npos) << output;
      // Searching again from just past the first hit finds any second copy of the warning.
      EXPECT_EQ(output.find(warning, first + 1), std::string::npos) << "once";
    }
  }
}

// A name from the file and a device type from the module reach murvikd's lines escaped: neither
// can start a forged line nor send the terminal a control sequence.
TEST_F(MurvikdTest, TextsFromFileAndModuleCannotForgeLines) {
  // The module's device subtype carries an escape sequence, a CR LF and the word "forged".
  ASSERT_TRUE(sim.Start({"--module", "sn=20230000001,password=secret,devsubtype=N2W\\x1B[2J\\r\\nforged"}))
      << sim.error;
  // The line name holds a real ESC, BEL, CR and LF, followed by text shaped like another module's
  // status line.
  WriteConfig(sim.loginPort, "secret", false, "127.0.0.1", "Line\x1b]0;owned\x07 1\r\nLine 2 (SN:1): 模块已连接");
  Launch({"-v", "*"});
  ASSERT_TRUE(WaitForText("模块已连接[默认]", 10000)) << output;
  daemon_.Terminate();
  EXPECT_EQ(WaitForExit(5000), 0) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  EXPECT_EQ(output.find("\nLine 2"), std::string::npos) << output;
  // The whole name comes out as one line, with each control byte written as a backslash escape and
  // followed by the usual "(SN:...)" suffix.
  EXPECT_NE(output.find("Line\\x1B]0;owned\\x07 1\\r\\nLine 2 (SN:1): 模块已连接 (SN:20230000001): 正在连接服务器..."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("DevSubType:N2W\\x1B[2J"), std::string::npos) << output;
}

// A wrong password for the only named module gives exit code 1 and the password refusal text.
TEST_F(MurvikdTest, ExitsOneWhenEverySessionWasRefused) {
  ASSERT_TRUE(sim.Start({"--module", "sn=20230000001,password=secret"})) << sim.error;
  WriteConfig(sim.loginPort, "not-it");
  Launch({"Line 1"});
  EXPECT_EQ(WaitForExit(10000), 1) << output;
  EXPECT_NE(output.find("Line 1 (SN:20230000001): 密码错误，未连接"), std::string::npos) << output;
}

// No simulator runs here. Turning channel 3 on makes startup fail with exit 1, the error quotes an
// empty card name, and the line is reported not connected.
TEST_F(MurvikdTest, AChannelThatCannotOpenIsNamedAndNothingStarts) {
  WriteConfig(7250, "secret", true);
  Launch({"*"});
  EXPECT_EQ(WaitForExit(5000), 1) << output;
  EXPECT_NE(output.find("错误: 未找到网卡\"\""), std::string::npos) << output;
  EXPECT_NE(output.find("Line 1 (SN:20230000001): 模块未连接"), std::string::npos) << output;
}

// Exit codes across the cases: 1 when the file is missing or will not load or a name is unknown, 2
// for usage errors, 0 for help and version.
TEST_F(MurvikdTest, ClearMessagesForUnusableInput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* fileContent;  // nullptr: no configuration file
    int exitCode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no file", {"*"}, nullptr, 1, "no configuration file"},
      {"broken file", {"*"}, "<ROOT><OBJ COUNT=\"1\"></OBJ></ROOT>", 1, "cannot load"},
      {"not xml", {"*"}, "\x01\x02 not xml", 1, "cannot load"},
      {"unknown module", {"Nobody"}, "<ROOT><OBJ COUNT=\"0\"/></ROOT>", 1, "no module named 'Nobody'"},
      {"no names", {}, nullptr, 2, "name the modules"},
      {"bad option", {"--frobnicate"}, nullptr, 2, "unknown option"},
      {"help", {"--help"}, nullptr, 0, "Usage: murvikd"},
      {"version", {"--version"}, nullptr, 0, "murvikd "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // fs::remove does not throw when the file is absent, so each case starts from no file or from
    // its own content.
    fs::remove(home_ / "MURVIK3.xml");
    if (c.fileContent) std::ofstream(home_ / "MURVIK3.xml") << c.fileContent;
    output.clear();
    Launch(c.args);
    EXPECT_EQ(WaitForExit(5000), c.exitCode) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    // Checks that a launch which rejected the file left its bytes unchanged.
    if (c.fileContent) {
      std::ifstream in(home_ / "MURVIK3.xml");
      std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(after, c.fileContent) << "a file that does not load is left as it was";
    }
  }
}

// The module's login name points at this HTTP server, so the relay commands talk to it instead of
// a simulator.
TEST_F(MurvikdTest, RelayCommandsAskTheModulesLoginServer) {
  test::HttpTestServer service("127.0.0.16", 7080);
  // Two relays: 1 with every field filled and 4 with an empty field. The output lists both
  // tab-separated, and the one reported as current by /exdata gets the '*'.
  service.Route("/serverlist?TYPE=TRANS", test::HttpTestServer::Ok("OK\r\n2\r\n1,East,fast,10.0.0.1\r\n4,West,,w\r\n"));
  service.Route("/exlog", test::HttpTestServer::Ok("OK\r\nADDR=127.0.0.16:7080\r\nSID=9\r\n"));
  // The values 2 and 4 in this body are printed as "state 2, current relay 4".
  service.Route("/exdata", test::HttpTestServer::Ok("OK\r\n\r\n\r\n\r\n\r\n2\r\n\r\n\r\n\r\n4\r\n"));
  service.Route("/manpass", test::HttpTestServer::Ok("OK\r\n"));
  WriteConfig(7250, "secret", false, "127.0.0.16");

  Launch({"relays", "Line 1"});
  EXPECT_EQ(WaitForExit(10000), 0) << output;
  EXPECT_NE(output.find("  1\tEast\tfast\t10.0.0.1"), std::string::npos) << output;
  EXPECT_NE(output.find("* 4\tWest"), std::string::npos) << output;
  EXPECT_NE(output.find("state 2, current relay 4"), std::string::npos) << output;

  output.clear();
  Launch({"set-relay", "Line 1", "1"});
  EXPECT_EQ(WaitForExit(10000), 0) << output;
  const auto requests = service.Requests();
  // The body follows the blank line after the headers: the module's SN, the TRANSID operation and
  // the chosen relay id 1.
  EXPECT_EQ(requests.back().substr(requests.back().find("\r\n\r\n") + 4), "DLX=20230000001&OP=TRANSID&TID=1&CORS=1");

  // Argument errors exit with 2 before anything is done.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } refusals[] = {
      {{"set-relay", "Line 1", "x"}, 2, "'x' is not a relay id"},
      {{"relays", "Nobody"}, 2, "no module named 'Nobody'"},
      {{"relays"}, 2, "wrong number of arguments"},
  };
  for (const auto& r : refusals) {
    output.clear();
    Launch(r.args);
    EXPECT_EQ(WaitForExit(10000), r.exitCode) << output;
    EXPECT_NE(output.find(r.says), std::string::npos) << output;
  }
  // Without /manpass and with /exdata now reporting state 11, set-relay exits 1 with the
  // module-busy refusal.
  service.ClearRoutes();
  service.Route("/exdata", test::HttpTestServer::Ok("OK\r\n\r\n\r\n\r\n\r\n11\r\n\r\n\r\n\r\n4\r\n"));
  service.Route("/exlog", test::HttpTestServer::Ok("OK\r\nADDR=127.0.0.16:7080\r\nSID=9\r\n"));
  output.clear();
  Launch({"set-relay", "Line 1", "1"});
  EXPECT_EQ(WaitForExit(10000), 1) << output;
  EXPECT_NE(output.find("模块透传中，无法设置加速服务器"), std::string::npos) << output;
}

// The debug commands: what the relay and the module answer (or do not), and the module's own
// information, as the dialog writes it.
TEST_F(MurvikdTest, DebugCommandsReportWhatRelayAndModuleAnswer) {
  // The same launch is run twice, before and after the simulator's "ping ... drop 3" command. The
  // second run must show ten relay delays that all have numbers and ten module delays, exactly
  // three of them "---ms".
  ASSERT_TRUE(sim.Start({"--module", "sn=20230000001,password=secret,echodrop=10,info52=1,info53=0,info54=1,info59=5"}))
      << sim.error;
  WriteConfig(sim.loginPort, "secret");
  // Each search restarts one byte past the last hit, so overlapping matches are counted too.
  auto count = [this](const std::string& part) {
    int n = 0;
    for (auto at = output.find(part); at != std::string::npos; at = output.find(part, at + 1)) ++n;
    return n;
  };

  Launch({"test", "Line 1", "--no-device"});
  ASSERT_EQ(WaitForExit(30000), 0) << output;
  EXPECT_NE(output.find("云服务器无响应\n"), std::string::npos) << output;
  EXPECT_NE(output.find("]测试终止"), std::string::npos) << output;
  EXPECT_EQ(count("模块响应延时"), 0) << output;

  // rfind with position 0 is true only when the reply starts with "OK".
  ASSERT_EQ(sim.Command("ping 20230000001 drop 3").rfind("OK", 0), 0u);
  output.clear();
  Launch({"test", "Line 1", "--no-device"});
  ASSERT_EQ(WaitForExit(30000), 0) << output;
  EXPECT_EQ(count("云服务器响应延时:"), 10) << output;
  EXPECT_EQ(count("云服务器响应延时:---ms"), 0) << output;
  EXPECT_EQ(count("模块响应延时:"), 10) << output;
  EXPECT_EQ(count("模块响应延时:---ms"), 3) << output;
  EXPECT_NE(output.find("]测试终止"), std::string::npos) << output;

  output.clear();
  Launch({"info", "Line 1"});
  ASSERT_EQ(WaitForExit(30000), 0) << output;
  // The module's information lines must appear in exactly this order and be joined by newlines.
  EXPECT_NE(output.find("K2-4G-N2W V3.1\nNET1功能:连接设备\nNET1未连接\nNET2功能:连接服务器\nNET2已连接\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("连接云服务器:NET2"), std::string::npos) << output;
}

// When the password is refused, scan exits 1 before printing any search text. An unknown module
// name exits 2.
TEST_F(MurvikdTest, DebugCommandsNeedTheModuleOnline) {
  ASSERT_TRUE(sim.Start({"--module", "sn=20230000001,password=secret"})) << sim.error;
  WriteConfig(sim.loginPort, "wrong");
  Launch({"scan", "Line 1"});
  EXPECT_EQ(WaitForExit(30000), 1) << output;
  EXPECT_EQ(output.find("搜索"), std::string::npos) << output;
  output.clear();
  Launch({"test", "no such module"});
  EXPECT_EQ(WaitForExit(10000), 2) << output;
}

}  // namespace
}  // namespace murvik
