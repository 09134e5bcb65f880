// The group account commands against a scripted HTTPS service on port 443 of a loopback address
// of their own (root, as CI runs).
#include "cloud/group_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cloud/config_transfer.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace murvik {
namespace {

using test::HttpTestServer;

// The sample configuration for the round trip holds non-ASCII text in one attribute and an encoded
// line break (&#10;) in another, so the upload must carry UTF-8 and the download must restore the
// file byte for byte.
const std::string kConfig =
    "<?xml version=\"1.0\"?><ROOT><SYS AUTOCONNECT=\"false\"/><OBJ COUNT=\"1\"><IOSERVER0 NAME=\"泵站 1\" "
    "NOTE=\"a&#10;b\"/></OBJ></ROOT>";

// Stands in for the login dialog: Execute hands back whatever group and password the test set, and
// setting ok to false plays a cancelled dialog.
struct ScriptedDialog : IGroupLoginDialog {
  bool ok = true;
  std::string group = "plant", password = "pass1234";
  bool Execute(std::string& g, std::string& p) override {
    g = group;
    p = password;
    return ok;
  }
};

class GroupCommandsTest : public ::testing::Test {
 protected:
  // Every test shares one login_ state through cmd_, and each test keeps its config file and CA
  // inside its own temp dir.
  void SetUp() override {
    MURVIK_REQUIRE_PORT_443_AND_OPENSSL();
    cmd_.http.caFile = dir_.File("ca.pem");
    cmd_.login = &login_;
    cmd_.configPath = dir_.File("MURVIK3.xml");
    // anySessionRunning reads running_ on each call, so a test can flip it between commands;
    // reloadConfig only counts its calls and reports success.
    cmd_.anySessionRunning = [this] { return running_; };
    cmd_.reloadConfig = [this](std::string&) {
      ++reloads_;
      return true;
    };
    // Message boxes are recorded instead of shown: info boxes get an "info: " prefix, questions
    // get "ask: ", and errors stay bare. A question returns answer_, so setting it to false plays
    // a user who declines.
    SetMessageHandler([this](MessageKind kind, const std::string&, const std::string& text) {
      boxes_.push_back((kind == MessageKind::Info ? "info: " : kind == MessageKind::Question ? "ask: " : "") + text);
      return kind == MessageKind::Question ? answer_ : true;
    });
  }
  // The handler captures this, so it is removed before the fixture and its boxes_ vector are
  // destroyed.
  void TearDown() override { SetMessageHandler(nullptr); }

  // The service on port 443 of an address of the test's own, as tests may run side by side.
  void Serve(const std::string& address) {
    // The certificates are made for this address before the server starts, because the server
    // loads srv.pem and srv.key when it is constructed.
    ASSERT_TRUE(test::MakeTestCertificates(dir_.Path(), address));
    server_ = std::make_unique<HttpTestServer>(address, 443, dir_.File("srv.pem"), dir_.File("srv.key"));
    cmd_.cloudHost = address;
    RouteLogin();
  }
  // The commands read this login reply; SID=g5 is the session id that later requests carry in
  // their paths (/group?SID=g5&...). Tests call this again after each ClearRoutes, because a
  // download logs in again first.
  void RouteLogin() {
    server_->Route("/loguser",
                   HttpTestServer::Ok("OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=g5\r\nADDR=" + cmd_.cloudHost + "\r\n"));
  }

  // The config in the form that ConfigFileFromDownload writes it, which is what a successful
  // download leaves on disk.
  std::string CanonicalConfig() {
    std::string error;
    return ConfigFileFromDownload(kConfig, error).value();
  }
  std::string FileBytes() {
    std::string bytes;
    // ReadFile's result is not checked, so a missing file is seen through whatever bytes holds.
    platform::ReadFile(cmd_.configPath, &bytes);
    return bytes;
  }
  std::size_t Requests() { return server_->Requests().size(); }

  test::TempDir dir_;
  std::unique_ptr<HttpTestServer> server_;
  TLoginState login_;
  TGroupCommands cmd_;
  bool running_ = false;
  bool answer_ = true;
  int reloads_ = 0;
  std::vector<std::string> boxes_;
};

TEST_F(GroupCommandsTest, LoginSetsTheStateAndAFailedOneClearsTheFlag) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.24"));
  ScriptedDialog dialog;
  dialog.ok = false;
  EXPECT_FALSE(btnLoginClick(cmd_, dialog));
  // When the dialog is cancelled, btnLoginClick returns false before any request is sent.
  EXPECT_EQ(Requests(), 0u) << "a cancelled dialog sends nothing";

  dialog.ok = true;
  ASSERT_TRUE(btnLoginClick(cmd_, dialog));
  EXPECT_TRUE(login_.loggedIn);
  EXPECT_EQ(login_.group, "plant");
  EXPECT_TRUE(boxes_.empty()) << "a good login shows nothing";
  const auto request = server_->Requests().at(0);
  EXPECT_EQ(request.rfind("POST /loguser HTTP/1.1\r\n", 0), 0u);
  // The login body is CR LF terminated lines: the name, the password, EXINFO=1 and the client
  // name.
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), "N=plant\r\nP=pass1234\r\nEXINFO=1\r\nCLIENT=MURVIK\r\n");

  server_->ClearRoutes();
  // An ERROR reply: the text in its third line is the only box shown, with no prefix.
  server_->Route("/loguser", HttpTestServer::Ok("ERROR\r\n\r\n密码错误\r\n"));
  dialog.password = "wrong";
  EXPECT_FALSE(btnLoginClick(cmd_, dialog));
  EXPECT_FALSE(login_.loggedIn);
  // The failed attempt used "wrong", but the state keeps the password from the last good login.
  EXPECT_EQ(login_.password, "pass1234") << "the stored name and password stay";
  EXPECT_EQ(boxes_, std::vector<std::string>{"密码错误"});
}

TEST_F(GroupCommandsTest, UploadThenDownloadRestoresTheFileByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.25"));
  // With no config file yet, the upload fails and shows nothing at all.
  EXPECT_FALSE(btnUpConfClick(cmd_));
  EXPECT_TRUE(boxes_.empty()) << "no configuration file: nothing to say";
  const std::string original = CanonicalConfig();
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomic(cmd_.configPath, original, 0600, &error)) << error;

  EXPECT_FALSE(btnUpConfClick(cmd_));
  // Not logged in: a single error box appears, and the confirmation question is not asked.
  EXPECT_EQ(boxes_, std::vector<std::string>{"未登录用户"});
  login_ = {true, "plant", "pass1234"};
  // login_ is filled in directly; the declined question then stops the upload before any request.
  answer_ = false;
  boxes_.clear();
  EXPECT_FALSE(btnUpConfClick(cmd_));
  EXPECT_EQ(Requests(), 0u) << "not confirmed";

  answer_ = true;
  server_->Route("/group?SID=g5&OP=SetTransCfg", HttpTestServer::Ok(""));
  boxes_.clear();
  ASSERT_TRUE(btnUpConfClick(cmd_));
  // back() is used because the confirmation question was recorded first.
  EXPECT_EQ(boxes_.back(), "info: 配置已上传到云端");
  const auto upload = server_->Requests().back();
  // Everything after the blank line that ends the headers is the uploaded file as the server would
  // store it.
  const std::string stored = upload.substr(upload.find("\r\n\r\n") + 4);
  EXPECT_NE(stored.find("泵站 1"), std::string::npos) << "UTF-8 text";
  EXPECT_NE(stored.find(">\r\n"), std::string::npos) << "lines end with CR LF";

  // The file is spoiled on purpose, so the download has something to restore.
  ASSERT_TRUE(platform::WriteFileAtomic(cmd_.configPath, "changed here", 0600, &error)) << error;
  server_->Route("/group?SID=g5&OP=GetTransCfg", HttpTestServer::Ok(stored));
  boxes_.clear();
  ASSERT_TRUE(btnDnConfClick(cmd_));
  EXPECT_EQ(FileBytes(), original);
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(boxes_.back(), "info: 配置已从云端下载");
  const auto requests = server_->Requests();
  // The request just before GetTransCfg is a fresh login, so the download starts by logging in
  // again.
  EXPECT_EQ(requests[requests.size() - 2].rfind("POST /loguser", 0), 0u);
}

TEST_F(GroupCommandsTest, DownloadsThatCannotApplyLeaveTheFileAlone) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.26"));
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomic(cmd_.configPath, CanonicalConfig(), 0600, &error)) << error;
  login_ = {true, "plant", "pass1234"};

  running_ = true;
  // While a session is running, the download is refused before any request, and only the error box
  // is shown.
  EXPECT_FALSE(btnDnConfClick(cmd_));
  EXPECT_EQ(boxes_, std::vector<std::string>{"请断开正在连接的模块"});
  EXPECT_EQ(Requests(), 0u);
  running_ = false;

  // An empty reply leaves only the confirmation question in boxes_; a malformed XML reply and a
  // 403 each add an error box after it.
  const struct {
    const char* what;
    std::string reply;
    bool box;
  } cases[] = {
      {"empty", HttpTestServer::Ok(""), false},
      {"not XML", HttpTestServer::Ok("<ROOT><OBJ>"), true},
      {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    server_->ClearRoutes();
    // ClearRoutes also removed the login route, which each download needs.
    RouteLogin();
    server_->Route("/group?SID=g5&OP=GetTransCfg", c.reply);
    boxes_.clear();
    EXPECT_FALSE(btnDnConfClick(cmd_)) << c.what;
    EXPECT_EQ(FileBytes(), CanonicalConfig()) << c.what;
    EXPECT_EQ(boxes_.size(), c.box ? 2u : 1u) << c.what << ": the question, and the error when there is one";
  }

  // Well-formed, but refused by the program's own loader.
  cmd_.checkConfig = [](const std::string& bytes, std::string& error) {
    error = "no modules";
    return bytes.empty();
  };
  server_->ClearRoutes();
  RouteLogin();
  server_->Route("/group?SID=g5&OP=GetTransCfg", HttpTestServer::Ok("<ROOT><OBJ COUNT=\"0\"/></ROOT>"));
  boxes_.clear();
  EXPECT_FALSE(btnDnConfClick(cmd_));
  EXPECT_EQ(FileBytes(), CanonicalConfig());
  EXPECT_EQ(boxes_.back(), "下载的配置无法读取，本机配置未改变：no modules");
  // Nothing was applied, so there was no reload.
  EXPECT_EQ(reloads_, 0);
}

TEST_F(GroupCommandsTest, PasswordChange) {
  ASSERT_NO_FATAL_FAILURE(Serve("127.0.0.27"));
  // A 3-character new password fails the length rule locally, and no request is sent.
  EXPECT_FALSE(ChangeGroupPassword(cmd_, "plant", "old", "abc", "abc"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"密码长度8～15位"});
  EXPECT_EQ(Requests(), 0u) << "the rules come first";

  // The EditPass reply is JSON; with Status ERROR, the ErrorInfo text becomes the box.
  server_->Route("/group?OP=EditPass&SID=g5", HttpTestServer::Ok(R"({"Status":"ERROR","ErrorInfo":"原密码错误"})"));
  boxes_.clear();
  EXPECT_FALSE(ChangeGroupPassword(cmd_, "plant", "old\"pw", " new2pass8 ", "new2pass8"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"原密码错误"});
  const auto edit = server_->Requests().back();
  // The new password is trimmed of its surrounding spaces, the quote in the current password is
  // escaped as JSON, and the other three passwords are sent empty.
  EXPECT_EQ(edit.substr(edit.find("\r\n\r\n") + 4),
            R"({"CurrPass":"old\"pw","AdminPass":"new2pass8","HighPass":"","MidPass":"","LowPass":""})");

  server_->ClearRoutes();
  RouteLogin();
  server_->Route("/group?OP=EditPass&SID=g5", HttpTestServer::Ok(R"({"Status":"OK"})"));
  boxes_.clear();
  EXPECT_TRUE(ChangeGroupPassword(cmd_, "plant", "old", "new2pass8", "new2pass8"));
  EXPECT_EQ(boxes_, std::vector<std::string>{"info: 组密码已修改"});
}

}  // namespace
}  // namespace murvik
