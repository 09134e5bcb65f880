// murvikd's group account and cloud-state commands as a user runs them, against a scripted HTTPS
// account service on port 443 of a loopback address of the test's own (root, as CI runs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/client_config_file.h"
#include "cloud/config_transfer.h"
#include "config/group_login_store.h"
#include "integration/daemon_process.h"
#include "integration/sim_process.h"
#include "platform/key_store.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_lock.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"

namespace murvik {
namespace {

using test::HttpTestServer;

// One module row for ConfigBytes, which gives every row the password "secret" and turns all its
// channels off.
struct ModuleRow {
  std::string name, sn, logName;  // logName "": the default login server
};

// Answers everything after the first blank line of a raw request. Example: "POST /loguser\r\nHost:
// x\r\n\r\nN=plant" gives "N=plant".
std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

class MurvikdCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Driver state and devices stay inside the temporary home, so murvikd changes nothing outside
    // it.
    setenv("MURVIK_DRIVER_STATE", home_.File("driver-state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home_.File("dev").c_str(), 1);
  }

  // The settings file uses CRLF lines: CLOUDHOST names the account service, and CAFILE names the
  // certificate file in the home.
  void WriteSettings(const std::string& cloudHost) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomic(home_.File("MURVIK3.INI"),
                                          "CLOUDHOST=" + cloudHost + "\r\nCAFILE=" + home_.File("ca.pem") + "\r\n",
                                          0600, &error))
        << error;
  }
  // Static and side-effect free, so a test can compute the bytes of a configuration it never
  // writes, such as the one the service hands out.
  static std::string ConfigBytes(const std::vector<ModuleRow>& rows) {
    TClientMgr mgr;
    for (const auto& r : rows) {
      auto s = TClientMgr::CreateIOServer(0);
      for (auto& c : s->channels) c->USE = 0;
      s->NAME = r.name;
      s->SN = r.sn;
      s->PWD = "secret";
      s->LOGNAME = r.logName;
      mgr.Add(std::move(s));
    }
    return SaveConfigBytes(mgr, TMainWindowState{});
  }
  void WriteConfig(const std::vector<ModuleRow>& rows) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomic(ConfigPath(), ConfigBytes(rows), 0600, &error)) << error;
  }
  std::string ConfigPath() const { return home_.File("MURVIK3.xml"); }
  // Tests compare these bytes before and after a command, to show whether the file was replaced.
  std::string ConfigFile() const {
    std::string bytes;
    platform::ReadFile(ConfigPath(), &bytes);
    return bytes;
  }

  // Runs murvikd to its end (standard input on the null device); answers the exit code.
  int Run(const std::vector<std::string>& args, int ms = 15000) {
    // Cleared first, so each check sees only this run's text.
    output.clear();
    // -1 for a failed start keeps it apart from any exit code.
    if (!daemon_.Start(home_.Path(), args)) return -1;
    return daemon_.WaitForExit(ms);
  }

  test::TempDir home_;
  test::DaemonProcess daemon_;
  // A reference to the daemon's own buffer, so Run, RunWithInput and the tests all read one
  // string. It is declared after daemon_, so it binds to a member that is already constructed.
  std::string& output = daemon_.output;
};

// The commands that talk to the service.
class MurvikdCloudServiceTest : public MurvikdCloudTest {
 protected:
  void SetUp() override {
    MURVIK_REQUIRE_PORT_443_AND_OPENSSL();
    MurvikdCloudTest::SetUp();
  }

  // The service on port 443 of an address of the test's own, as tests may run side by side.
  void Serve(const std::string& address) {
    // Kept for RouteGroupLogin, whose reply sends the program back to this same address.
    address_ = address;
    ASSERT_TRUE(test::MakeTestCertificates(home_.Path(), address));
    server_ = std::make_unique<HttpTestServer>(address, 443, home_.File("srv.pem"), home_.File("srv.key"));
    ASSERT_NO_FATAL_FAILURE(WriteSettings(address));
  }
  void RouteGroupLogin() {
    // SID=g5 is the session id that the /group routes below carry in their paths.
    server_->Route("/loguser", HttpTestServer::Ok("OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=g5\r\nADDR=" + address_ + "\r\n"));
  }
  std::vector<std::string> RequestsTo(const std::string& start) {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests())
      if (r.rfind(start, 0) == 0) out.push_back(r);
    return out;
  }

  // murvikd with text on its standard input, through a pipe.
  int RunWithInput(const std::string& input, const std::vector<std::string>& args) {
    // sh runs printf with $0 as the input and "$@" as murvikd and its arguments. '%s' writes the
    // input exactly, without adding a newline or expanding % signs in it.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",        "printf '%s' \"$0\" | \"$@\"", input, std::string(MURVIK_BIN_DIR) + "/src/murvikd",
        "--home",  home_.Path()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ChildProcess child;
    if (child.Start(argv, true) != 0) return -1;
    output.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char buf[4096];
    // Polls in 50 ms steps, draining whatever is readable, until the child ends or 15 s pass.
    for (;;) {
      child.WaitForOutput(50);
      long n;
      while (child.BytesWaiting() > 0 && (n = child.Read(buf, sizeof buf)) > 0)
        output.append(buf, static_cast<std::size_t>(n));
      if (child.HasEnded() || std::chrono::steady_clock::now() > end) break;
    }
    // Drains what the child wrote just before it ended, which the loop may have left unread.
    while (child.BytesWaiting() > 0) {
      const long n = child.Read(buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    // -1 when the child is still running after the deadline.
    return child.HasEnded() ? child.ExitStatus() : -1;
  }

  std::string address_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(MurvikdCloudServiceTest, LoginIsRememberedAndUploadUsesIt) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.30"));
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"泵站 1", "20230000001", ""}}));

  // Before any login there is nothing to upload with, so the command exits 1 and points at the
  // login command.
  EXPECT_EQ(Run({"upload", "--yes"}), 1) << output;
  EXPECT_NE(output.find("未登录用户"), std::string::npos) << output;
  EXPECT_NE(output.find("run 'murvikd login GROUP' first"), std::string::npos) << output;

  server_->Route("/loguser", HttpTestServer::Ok("ERROR\r\n\r\n密码错误\r\n"));
  EXPECT_EQ(Run({"login", "plant", "wrong"}), 1) << output;
  EXPECT_NE(output.find("密码错误"), std::string::npos) << output;
  // Reads the same key store that murvikd writes in the home.
  platform::KeyStore store(home_.File("keystore.json"));
  EXPECT_EQ(ReadGroupLogin(store).name, "") << "a refused login is not remembered";

  server_->ClearRoutes();
  RouteGroupLogin();
  // The password from standard input, trimmed as the dialog trims its edit.
  EXPECT_EQ(RunWithInput("pass1234\n", {"login", "plant"}), 0) << output;
  EXPECT_NE(output.find("logged in to group plant"), std::string::npos) << output;
  // The login body is CRLF lines: group, password and two fixed fields.
  EXPECT_EQ(Body(server_->Requests().back()), "N=plant\r\nP=pass1234\r\nEXINFO=1\r\nCLIENT=MURVIK\r\n");
  const GroupLogin remembered = ReadGroupLogin(store);
  EXPECT_TRUE(remembered.save);
  EXPECT_EQ(remembered.name, "plant");
  EXPECT_EQ(remembered.pwd, "pass1234");

  server_->Route("/group?SID=g5&OP=SetTransCfg", HttpTestServer::Ok(""));
  // Without --yes the confirmation is answered "no": exit 1, a hint to use --yes, and no POST at
  // all.
  EXPECT_EQ(Run({"upload"}), 1) << output;
  EXPECT_NE(output.find("上传配置会覆盖服务器上存储的旧配置，请确认是否继续？ no"), std::string::npos) << output;
  EXPECT_NE(output.find("--yes"), std::string::npos) << output;
  EXPECT_TRUE(RequestsTo("POST /group").empty()) << "not confirmed: nothing sent";

  EXPECT_EQ(Run({"upload", "--yes"}), 0) << output;
  EXPECT_NE(output.find("请确认是否继续？ yes"), std::string::npos) << output;
  EXPECT_NE(output.find("配置已上传到云端"), std::string::npos) << output;
  const auto uploads = RequestsTo("POST /group?SID=g5&OP=SetTransCfg");
  ASSERT_EQ(uploads.size(), 1u);
  std::string error;
  // The upload carries the file exactly as ConfigUploadText turns it into text. The "?" fallback
  // makes a conversion failure show as a mismatch.
  EXPECT_EQ(Body(uploads[0]), ConfigUploadText(ConfigFile(), error).value_or("?")) << error;
  EXPECT_NE(Body(uploads[0]).find("泵站 1"), std::string::npos);
  // The login before the upload used the stored name and password, since no password was given on
  // this run.
  EXPECT_EQ(Body(RequestsTo("POST /loguser").back()), "N=plant\r\nP=pass1234\r\nEXINFO=1\r\nCLIENT=MURVIK\r\n")
      << "the remembered login";
}

TEST_F(MurvikdCloudServiceTest, DownloadReplacesTheFileUnlessSessionsRun) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.31"));
  platform::KeyStore store(home_.File("keystore.json"));
  WriteGroupLogin(store, GroupLogin{true, "plant", "pass1234"});
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"Old", "20230000001", ""}}));
  const std::string old = ConfigFile();
  std::string error;
  // Configuration text for another module, served as what the account holds.
  const std::string stored = ConfigUploadText(ConfigBytes({{"From cloud", "20230000002", ""}}), error).value();
  RouteGroupLogin();
  server_->Route("/group?SID=g5&OP=GetTransCfg", HttpTestServer::Ok(stored));

  {
    // A shared hold on MURVIK3.run stands for a running session. It is released at the closing
    // brace.
    platform::SharedRunLock sessions(home_.File("MURVIK3.run"));
    ASSERT_TRUE(sessions.Held()) << sessions.Error();
    EXPECT_EQ(Run({"download", "--yes"}), 1) << output;
    EXPECT_NE(output.find("请断开正在连接的模块"), std::string::npos) << output;
    EXPECT_EQ(ConfigFile(), old);
    // The refusal comes before any request, login included.
    EXPECT_TRUE(server_->Requests().empty());
  }

  EXPECT_EQ(Run({"download", "--yes"}), 0) << output;
  EXPECT_NE(output.find("下载配置会覆盖本机存储的旧配置，请确认是否继续？ yes"), std::string::npos) << output;
  EXPECT_NE(output.find("配置已从云端下载"), std::string::npos) << output;
  TClientMgr mgr;
  TMainWindowState state;
  ASSERT_EQ(LoadConfigFile(ConfigPath(), mgr, state).status, ConfigLoadResult::Loaded);
  ASSERT_EQ(mgr.Count(), 1);
  EXPECT_EQ(mgr.At(0)->NAME, "From cloud");

  // Well-formed, but not a configuration this version loads.
  server_->ClearRoutes();
  RouteGroupLogin();
  server_->Route("/group?SID=g5&OP=GetTransCfg", HttpTestServer::Ok("<ROOT><OBJ COUNT=\"1\"></OBJ></ROOT>"));
  // Taken before the failing downloads, to show that they leave the file as it is.
  const std::string fromCloud = ConfigFile();
  EXPECT_EQ(Run({"download", "--yes"}), 1) << output;
  EXPECT_NE(output.find("下载的配置无法读取，本机配置未改变："), std::string::npos) << output;
  EXPECT_EQ(output.find("配置已从云端下载"), std::string::npos) << output;
  EXPECT_EQ(ConfigFile(), fromCloud) << "a file the program cannot load replaces nothing";

  server_->ClearRoutes();
  RouteGroupLogin();
  // An empty reply means the account stores no configuration.
  server_->Route("/group?SID=g5&OP=GetTransCfg", HttpTestServer::Ok(""));
  EXPECT_EQ(Run({"download", "--yes"}), 1) << output;
  EXPECT_NE(output.find("the group account holds no configuration; nothing changed"), std::string::npos) << output;
  EXPECT_EQ(ConfigFile(), fromCloud);
}

TEST_F(MurvikdCloudTest, SessionsWaitForADownloadUnderWay) {
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"Old", "20230000001", ""}}));
  // The test takes the exclusive hold on MURVIK3.run, as a download does.
  auto download = std::make_unique<platform::ExclusiveRunLock>(home_.File("MURVIK3.run"));
  ASSERT_TRUE(download->Held()) << download->Error();
  ASSERT_TRUE(daemon_.Start(home_.Path(), {"New"}));
  ASSERT_TRUE(daemon_.WaitForText("waiting for a download of the configuration to finish", 10000)) << output;
  // The file is replaced while murvikd waits, then the hold is released.
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"New", "20230000002", ""}}));  // what the download brings
  download.reset();
  // Seeing the new serial number shows that the file is read only after the hold ends.
  EXPECT_TRUE(daemon_.WaitForText("New (SN:20230000002)", 10000)) << output << ": the new file is the one read";
  daemon_.Terminate();
  EXPECT_EQ(daemon_.WaitForExit(15000), 0) << output;
}

TEST_F(MurvikdCloudServiceTest, CloudStateNamesEachModulesStateAndWatchesChanges) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.32"));
  // Seven rows, but only five are asked about: "No number yet" has no serial number, and
  // "Elsewhere" uses another login server.
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"A", "20240001", ""},
                                       {"No number yet", "", ""},
                                       {"Elsewhere", "20249999", "10.1.1.1"},
                                       {"B", "20240002", ""},
                                       {"C", "20240003", ""},
                                       {"D", "20240004", ""},
                                       {"E", "20240005", ""}}));
  // Replaces all routes: a service login (SID=s9) and a state reply for it.
  const auto routeStates = [&](const std::string& reply) {
    server_->ClearRoutes();
    server_->Route("/loguser", HttpTestServer::Ok("OK\r\nTYPE=SERVICE\r\nSID=s9\r\nADDR=" + address_ + "\r\n"));
    server_->Route("/group?SID=s9&OP=DevByDLX", HttpTestServer::Ok(reply));
  };
  // One state per serial number sent, in order. Traced from the expected output: 1 gives 在线, 3
  // gives 忙, 12 gives 在线, 7 gives 离线, and E, with no fifth line, gives "?".
  routeStates("OK\r\n1\r\n3\r\n12\r\n7\r\n");

  EXPECT_EQ(Run({"cloud-state"}), 0) << output;
  EXPECT_EQ(output,
            "A (SN:20240001): 在线\n"
            "B (SN:20240002): 忙\n"
            "C (SN:20240003): 在线\n"
            "D (SN:20240004): 离线\n"
            "E (SN:20240005): ?\n");
  EXPECT_EQ(Body(RequestsTo("POST /group").at(0)), "20240001\r\n20240002\r\n20240003\r\n20240004\r\n20240005\r\n")
      << "the modules of the default login server that have a serial number, in file order";

  output.clear();
  ASSERT_TRUE(daemon_.Start(home_.Path(), {"cloud-state", "--watch"}));
  // E is last in the first list, so once it appears the whole first pass has been printed.
  const std::string firstList = "E (SN:20240005): ?\n";
  ASSERT_TRUE(daemon_.WaitForText(firstList, 10000)) << output;
  // A becomes 0 (离线) and E becomes 5 (忙), while B, C and D keep their states. Only A and E should
  // be printed again.
  routeStates("OK\r\n0\r\n3\r\n12\r\n7\r\n5\r\n");
  ASSERT_TRUE(daemon_.WaitForText("E (SN:20240005): 忙\n", 10000)) << output;
  daemon_.Terminate();
  EXPECT_EQ(daemon_.WaitForExit(15000), 0) << output;
  EXPECT_EQ(output.substr(output.find(firstList) + firstList.size()),
            "A (SN:20240001): 离线\n"
            "E (SN:20240005): 忙\n")
      << "only the changes";
}

TEST_F(MurvikdCloudTest, CloudStateGivesUpWithoutAService) {
  // No certificates are made and no listener is started, so the 30 s limit below covers the
  // connection attempt.
  ASSERT_NO_FATAL_FAILURE(WriteSettings("127.0.0.33"));  // nothing listens there
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"A", "20240001", ""}}));
  EXPECT_EQ(Run({"cloud-state"}, 30000), 1) << output;
  EXPECT_NE(output.find("murvikd: the account service at 127.0.0.33 gave no module states"), std::string::npos)
      << output;
}

TEST_F(MurvikdCloudTest, CommandLinesAndConfigurationsItCannotUse) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool withConfig;
    int exitCode;
    const char* says;
  } cases[] = {
      {"no group", {"login"}, true, 2, "login wants GROUP"},
      {"blank group", {"login", " ", "pw"}, true, 2, "the group name is empty"},
      {"no password on stdin", {"login", "plant"}, true, 2, "the password is empty"},
      {"unknown upload argument", {"upload", "--force"}, true, 2, "unknown argument '--force'"},
      {"nothing to upload", {"upload", "--yes"}, false, 2, "no configuration file at"},
      {"unknown cloud-state argument", {"cloud-state", "now"}, true, 2, "unknown argument 'now'"},
      {"cloud-state without a file", {"cloud-state"}, false, 2, "cannot load"},
      {"no module on the default server", {"cloud-state"}, true, 1, "uses the default login server"},
      {"help before a command word", {"--help", "login"}, true, 0, "Usage: murvikd"},
  };
  ASSERT_NO_FATAL_FAILURE(WriteSettings("127.0.0.33"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a file. remove answers false when the file is already gone.
    std::filesystem::remove(ConfigPath());
    if (c.withConfig) {
      ASSERT_NO_FATAL_FAILURE(WriteConfig({{"Far", "20240001", "10.1.1.1"}}));
    }
    EXPECT_EQ(Run(c.args), c.exitCode) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
}

// Every account and relay command of murvikd against murvik-sim's services, which keep what the
// commands send: the upload comes back, the relay change shows in the next list.
TEST_F(MurvikdCloudServiceTest, EveryCommandAgainstTheSimulatedServices) {
  const std::string address = "127.0.0.38";
  ASSERT_TRUE(test::MakeTestCertificates(home_.Path(), address));
  test::SimProcess sim;
  // The simulator serves the account on 443 over TLS and the relay list on 7080. It knows group
  // plant and two modules, with B offline, plus relays 3 and 7.
  ASSERT_TRUE(sim.Start({"--bind",
                         address,
                         "--account-port",
                         "443",
                         "--tls-cert",
                         home_.File("srv.pem"),
                         "--tls-key",
                         home_.File("srv.key"),
                         "--relay-list-port",
                         "7080",
                         "--group",
                         "name=plant,password=pass1234",
                         "--module",
                         "sn=20240001,password=secret",
                         "--module",
                         "sn=20240002,password=secret,online=0",
                         "--relay-entry",
                         "id=3,title=East,note=fast,address=e.example:7251",
                         "--relay-entry",
                         "id=7,title=West,note=,address=w.example:7251"}))
      << sim.error;
  std::string error;
  // LOGINSERVER also points at the simulator, so A and B count as modules of the default login
  // server.
  ASSERT_TRUE(platform::WriteFileAtomic(
      home_.File("MURVIK3.INI"),
      "LOGINSERVER=" + address + "\r\nCLOUDHOST=" + address + "\r\nCAFILE=" + home_.File("ca.pem") + "\r\n", 0600,
      &error))
      << error;
  ASSERT_NO_FATAL_FAILURE(WriteConfig({{"A", "20240001", ""}, {"B", "20240002", ""}}));
  const std::string original = ConfigFile();

  EXPECT_EQ(Run({"login", "plant", "wrong"}), 1) << output;
  EXPECT_EQ(Run({"login", "plant", "pass1234"}), 0) << output;
  EXPECT_EQ(Run({"upload", "--yes"}), 0) << output;
  // The file is spoiled between upload and download, so a byte-for-byte match can only come from
  // the service.
  ASSERT_TRUE(platform::WriteFileAtomic(ConfigPath(), "spoiled", 0600, &error)) << error;
  EXPECT_EQ(Run({"download", "--yes"}), 0) << output;
  EXPECT_EQ(ConfigFile(), original) << "the round trip through the service restores the file byte for byte";

  const struct {
    const char* entries;
    int exitCode;
    const char* says;
  } changes[] = {
      {"abc\nabc\n", 1, "密码长度8～15位"},
      {"new2pass8\nnew2pass9\n", 1, "密码不一致"},
      {" new2pass8\nnew2pass8\n", 0, "组密码已修改"},
  };
  for (const auto& c : changes) {
    EXPECT_EQ(RunWithInput(c.entries, {"change-password"}), c.exitCode) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
  }
  // A successful upload after the change shows that the stored login now holds the new password.
  EXPECT_EQ(Run({"upload", "--yes"}), 0) << output << ": the new password is remembered";
  EXPECT_EQ(Run({"login", "plant", "pass1234"}), 1) << output;
  EXPECT_EQ(Run({"login", "plant", "new2pass8"}), 0) << output;

  EXPECT_EQ(Run({"cloud-state"}), 0) << output;
  EXPECT_NE(output.find("A (SN:20240001): 在线"), std::string::npos) << output;
  EXPECT_NE(output.find("B (SN:20240002): 离线"), std::string::npos) << output;

  EXPECT_EQ(Run({"relays", "A"}), 0) << output;
  // In the list, * marks the current relay, and fields are tab-separated: id, title, note,
  // address.
  EXPECT_NE(output.find("* 3\tEast\tfast\te.example:7251"), std::string::npos) << output;
  EXPECT_NE(output.find("state 2, current relay 3"), std::string::npos) << output;
  // B is offline in the simulator, so its relay cannot be set.
  EXPECT_EQ(Run({"set-relay", "B", "7"}), 1) << output;
  EXPECT_NE(output.find("模块未登录，无法设置加速服务器"), std::string::npos) << output;
  EXPECT_EQ(Run({"set-relay", "A", "7"}), 0) << output;
  // The change to relay 7 shows up in the next listing.
  EXPECT_EQ(Run({"relays", "A"}), 0) << output;
  EXPECT_NE(output.find("* 7\tWest"), std::string::npos) << output;
}

}  // namespace
}  // namespace murvik
