// The cloud clients against murvik-sim's web services: the relay list service on port 7080 and
// the account service over HTTPS on port 443, each test on a loopback address of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud_state_worker.h"
#include "cloud/config_transfer.h"
#include "cloud/group_commands.h"
#include "cloud/trans_server_mgr.h"
#include "integration/sim_process.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/wait_for.h"

namespace murvik {
namespace {

// Sends raw bytes to address:port and answers what comes back until the server closes (or 5 s).
std::string RawExchange(const std::string& address, std::uint16_t port, const std::string& bytes) {
  // A fresh socket for each exchange gives every request its own connection, so one bad request
  // cannot affect the parsing of the next.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  // SO_RCVTIMEO bounds each recv at 5 s, so a server that keeps the connection open ends the read
  // loop with a failed recv instead of hanging the test.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  // If connect fails, the reply stays empty, and the caller's prefix check reports the failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Reads until recv returns 0 (the peer closed) or -1 (timeout or error), appending each piece
    // so that a reply split over several segments is kept whole.
    for (long n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Each test starts its own sim bound to its own loopback address; every message box the client
// code shows is captured in boxes_ so tests can compare exact texts.
class SimWebServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returning true answers each question box as confirmed, which is why upload and download go
    // ahead after their question.
    SetMessageHandler([this](MessageKind kind, const std::string&, const std::string& text) {
      // Info boxes get an "info: " prefix so tests can tell them apart; all other kinds keep the
      // bare text.
      boxes_.push_back((kind == MessageKind::Info ? "info: " : "") + text);
      return true;
    });
  }
  // Clearing the handler keeps later code from pushing into this fixture's vector after the
  // fixture is gone.
  void TearDown() override { SetMessageHandler(nullptr); }

  void Start(const std::string& address, std::vector<std::string> args) {
    address_ = address;
    // The bind address is placed ahead of the test's own arguments. A failed ASSERT here ends only
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    args.insert(args.begin(), {"--bind", address});
    ASSERT_TRUE(sim_.Start(args)) << sim_.error;
  }
  // The account service on port 443 needs root; its certificate is made for the address.
  void StartWithAccountService(const std::string& address, std::vector<std::string> args) {
    MURVIK_REQUIRE_PORT_443_AND_OPENSSL();
    ASSERT_TRUE(test::MakeTestCertificates(dir_.Path(), address));
    // The TLS arguments go after the caller's arguments and point at the key and certificate just
    // written into dir_.
    args.insert(args.end(),
                {"--account-port", "443", "--tls-cert", dir_.File("srv.pem"), "--tls-key", dir_.File("srv.key")});
    Start(address, args);
  }
  // Sim control replies begin with "OK" on success; rfind(…, 0) == 0 is a prefix test.
  void Command(const std::string& line) { ASSERT_EQ(sim_.Command(line).rfind("OK", 0), 0u) << line; }
  // Returns the boxes shown so far and empties the list, so each check sees only the boxes since
  // the previous take.
  std::vector<std::string> TakeBoxes() { return std::exchange(boxes_, {}); }

  // Holds the generated certificates and the config file of the group test.
  test::TempDir dir_;
  test::SimProcess sim_;
  std::string address_;
  std::vector<std::string> boxes_;
};

TEST_F(SimWebServicesTest, RelayListServiceAnswersTheWizardsRequests) {
  // Two relays, ids 3 and 7, and one module, 111 with password pw.
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.34", {"--relay-list-port", "7080", "--module", "sn=111,password=pw",
                                               "--relay-entry", "id=3,title=East,note=fast,address=e.example:9",
                                               "--relay-entry", "id=7,title=West,note=,address=w.example:9"}));
  TTransServerMgr mgr;
  std::vector<TransServerItem> relays;
  ASSERT_EQ(mgr.GetServerList(address_, relays), 0);
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays[0].id, 3);
  EXPECT_EQ(relays[0].note, "fast");
  EXPECT_EQ(relays[1].address, "w.example:9");

  std::int32_t relay = -1, state = -1;
  ASSERT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), 0);
  EXPECT_EQ(state, 2) << "online, no PC session";
  EXPECT_EQ(relay, 3);
  // A wrong password fails with -1 and exactly one box.
  EXPECT_EQ(mgr.QueryRelayState(address_, "111", "bad", relay, state), -1);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"序号或密码错误"});

  // The services learn the live states every 100 ms.
  auto waitForState = [&](std::int32_t want) {
    test::WaitFor([&] { return mgr.QueryRelayState(address_, "111", "pw", relay, state) == 0 && state == want; },
                  std::chrono::seconds(2));
  };
  // Each forced state makes SetRelay refuse with its own box before anything changes.
  const struct {
    const char* state;
    const char* box;
  } refusals[] = {
      {"0", "模块未登录，无法设置加速服务器"},
      {"11", "模块透传中，无法设置加速服务器"},
      {"5", "模块忙，无法设置加速服务器"},
  };
  for (const auto& r : refusals) {
    // cloudstate forces the state the service reports for the module; "auto" below hands it back
    // to the live module.
    Command(std::string("cloudstate 111 ") + r.state);
    EXPECT_EQ(mgr.SetRelay(address_, "111", "pw", 7), -1) << r.state;
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{r.box}) << r.state;
  }
  Command("cloudstate 111 auto");
  Command("offline 111");
  waitForState(0);
  // After offline, the live state 0 gives the same refusal as a forced 0.
  EXPECT_EQ(mgr.SetRelay(address_, "111", "pw", 7), -1) << "the live state of an offline module is 0";
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"模块未登录，无法设置加速服务器"});
  Command("online 111");
  waitForState(2);
  // Relay 99 is not in the list, so the failure box differs from the refusals.
  EXPECT_EQ(mgr.SetRelay(address_, "111", "pw", 99), -1);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"设置透传服务器失败"}) << "no such relay";
  // Once the set succeeds, the query reports relay 7 and no box appears.
  ASSERT_EQ(mgr.SetRelay(address_, "111", "pw", 7), 0);
  ASSERT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), 0);
  EXPECT_EQ(relay, 7);
  EXPECT_TRUE(TakeBoxes().empty());

  // Replies the service would not give by itself, scripted.
  const struct {
    const char* script;
    int result;
    std::size_t entries;
  } lists[] = {
      {"reply /serverlist 200 OK\\r\\n2\\r\\n1,a,,x\\r\\n2,b,,y\\r\\n3,c,,z\\r\\n", 0, 0},
      {"reply /serverlist 200 OK\\r\\n0\\r\\n", -1, 0},
      {"reply /serverlist 503 busy", -1, 0},
      {"reply /serverlist 200 ERROR\\r\\n1\\r\\n4,a,b,c\\r\\n", -1, 0},
      {"reply /serverlist raw HTTP/1.1 200 OK\\r\\nContent-Length: 50\\r\\n\\r\\nOK", -1, 0},
      {"reply /serverlist 200 OK\\r\\n1\\r\\n4,with space,n,x\\r\\n", 0, 1},
  };
  for (const auto& l : lists) {
    Command(l.script);
    // Cleared each round, so entries counts only what this reply produced.
    relays.clear();
    EXPECT_EQ(mgr.GetServerList(address_, relays), l.result) << l.script;
    EXPECT_EQ(relays.size(), l.entries) << l.script;
  }
  // relays now holds the last case's single item, whose title "with space" is cut at the blank.
  EXPECT_EQ(relays.at(0).title, "with") << "list items end at a blank";
  Command("reply /exdata 200 OK\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n2\\r\\n\\r\\n\\r\\n\\r\\n999\\r\\n");
  ASSERT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), 0);
  EXPECT_EQ(relay, 0) << "999 stands for none";
  // With an ERROR status, the box is the body followed by the request URL.
  Command("reply /exdata 200 ERROR\\r\\n\\r\\nbusy");
  EXPECT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), -1);
  auto boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Only the prefix up to the SID parameter is compared.
  EXPECT_EQ(boxes[0].rfind("busy\nhttp://" + address_ + ":7080/exdata?SID=", 0), 0u) << boxes[0];
  Command("reply off");
  // A failed SetRelay request shows the generic text for its HTTP status.
  Command("reply /manpass 500 broken");
  EXPECT_EQ(mgr.SetRelay(address_, "111", "pw", 3), -1);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{HttpErrorText(500)});
  // A failed module login makes the state query fail silently; SetRelay then refuses as if the
  // state were 0.
  Command("reply /exlog 500 broken");
  EXPECT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), -1);
  EXPECT_TRUE(TakeBoxes().empty()) << "a failed module login is silent";
  EXPECT_EQ(mgr.SetRelay(address_, "111", "pw", 3), -1);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"模块未登录，无法设置加速服务器"})
      << "the state counts as 0 when the query failed";
  Command("reply off");
  // With scripting off, the relay is still 7, so none of the failed calls changed it.
  ASSERT_EQ(mgr.QueryRelayState(address_, "111", "pw", relay, state), 0);
  EXPECT_EQ(relay, 7);
}

TEST_F(SimWebServicesTest, BadRequestsAreRefusedAndTheServiceGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.37", {"--relay-list-port", "7080", "--module", "sn=111,password=pw"}));
  // A client that connects and says nothing holds only its own connection.
  const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7080);
  ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  // Only the start of the status line is compared. 5,000,000 bytes exceeds 4 MiB (4,194,304) and
  // draws 413, while the 11-digit length draws 400. Connection: close on the valid requests lets
  // RawExchange end at the server's close rather than at its timeout.
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"header without colon", "GET /serverlist?TYPE=TRANS HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 "},
      {"chunked body", "POST /exlog HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 "},
      {"POST without length", "POST /exlog HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 411 "},
      {"lengths that disagree", "POST /exlog HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 "},
      {"huge length", "POST /exlog HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 400 "},
      {"body over 4 MiB", "POST /exlog HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n", "HTTP/1.1 413 "},
      {"bare LF in a value", "GET /serverlist?TYPE=TRANS HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", "HTTP/1.1 400 "},
      {"head too long", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 "},
      {"unknown path", "GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"wrong method", "GET /exlog HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 "},
      {"module login", "POST /exlog HTTP/1.0\r\nContent-Length: 24\r\n\r\nDLX=111&PASS=pw&EXINFO=1", "HTTP/1.1 200 "},
  };
  for (const auto& c : cases) {
    const std::string reply = RawExchange(address_, 7080, c.request);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply.substr(0, 60);
  }
  // Two requests on one connection: the service keeps it open between them.
  const std::string twice =
      RawExchange(address_, 7080,
                  "GET /serverlist?TYPE=TRANS HTTP/1.1\r\n\r\nGET /serverlist?TYPE=TRANS HTTP/1.1\r\nConnection: "
                  "close\r\n\r\n");
  // Together these mean that exactly one 200 status line starts after the first byte, and that
  // such a line exists, so the second request was answered on the same connection.
  EXPECT_EQ(twice.find("HTTP/1.1 200 ", 1), twice.rfind("HTTP/1.1 200 ")) << twice;
  EXPECT_NE(twice.rfind("HTTP/1.1 200 "), 0u) << twice;
  ::close(idle);
  // The sim survived every malformed request.
  EXPECT_TRUE(sim_.Running());
  // A status of 99, an unknown escape \q and an unknown module 999 are each answered with ERR.
  EXPECT_EQ(sim_.Command("reply /x 99 y").rfind("ERR", 0), 0u);
  EXPECT_EQ(sim_.Command("reply /x 200 bad\\q").rfind("ERR", 0), 0u);
  EXPECT_EQ(sim_.Command("cloudstate 999 2").rfind("ERR", 0), 0u);
  // Relay ids 0 and 999 are refused at startup, since the services use those values for no relay.
  for (const char* id : {"id=0", "id=999"}) {
    test::SimProcess other;
    EXPECT_FALSE(other.Start({"--relay-list-port", "0", "--relay-entry", std::string(id) + ",address=x:1"}))
        << id << " is how the services say no relay";
  }
}

TEST_F(SimWebServicesTest, GroupLoginUploadDownloadAndPassword) {
  ASSERT_NO_FATAL_FAILURE(StartWithAccountService(
      "127.0.0.35", {"--group", "name=plant,password=pass1234", "--group", "name=viewer,password=v,pri=2", "--group",
                     "name=person,password=p,type=USER"}));
  TLoginState login;
  TGroupCommands cmd;
  cmd.cloudHost = address_;
  // The client trusts the test CA, so it accepts the service's certificate.
  cmd.http.caFile = dir_.File("ca.pem");
  cmd.login = &login;
  cmd.configPath = dir_.File("MURVIK3.xml");
  cmd.anySessionRunning = [] { return false; };
  int reloads = 0;
  // Counts reloads and always reports success.
  cmd.reloadConfig = [&](std::string&) { return ++reloads > 0; };

  // The dialog answers with the preset group and password and reports that it was confirmed.
  struct Dialog : IGroupLoginDialog {
    std::string group, password;
    bool Execute(std::string& g, std::string& p) override {
      g = group;
      p = password;
      return true;
    }
  } dialog;
  // An empty box marks the login that passes. The failures are a wrong password, a group with
  // pri=2 and a group of type USER.
  const struct {
    const char* group;
    const char* password;
    const char* box;  // "" for a login that passes
  } logins[] = {
      {"plant", "wrong", "组名或密码错误"},
      {"viewer", "v", "权限不足，请使用管理员权限"},
      {"person", "p", "无效的组名"},
      {"plant", "pass1234", ""},
  };
  for (const auto& l : logins) {
    dialog.group = l.group;
    dialog.password = l.password;
    // *l.box == '\0' turns an empty expected box into an expected success.
    EXPECT_EQ(btnLoginClick(cmd, dialog), *l.box == '\0') << l.group;
    EXPECT_EQ(TakeBoxes(), *l.box ? std::vector<std::string>{l.box} : std::vector<std::string>{}) << l.group;
  }
  ASSERT_TRUE(login.loggedIn);

  std::string error;
  // The original is built through the same conversion the download uses, so the file after the
  // round trip can be compared byte for byte.
  const auto original = ConfigFileFromDownload(
      "<?xml version=\"1.0\"?><ROOT><SYS AUTOCONNECT=\"false\"/><OBJ COUNT=\"1\"><IOSERVER0 NAME=\"泵站 1\" "
      "NOTE=\"a&#10;b\"/></OBJ></ROOT>",
      error);
  ASSERT_TRUE(original) << error;
  ASSERT_TRUE(platform::WriteFileAtomic(cmd.configPath, *original, 0600, &error)) << error;
  ASSERT_TRUE(btnUpConfClick(cmd));
  // Overwriting the file locally proves the download below really restored it.
  ASSERT_TRUE(platform::WriteFileAtomic(cmd.configPath, "changed here", 0600, &error)) << error;
  ASSERT_TRUE(btnDnConfClick(cmd));
  std::string bytes;
  ASSERT_TRUE(platform::ReadFile(cmd.configPath, &bytes));
  EXPECT_EQ(bytes, *original) << "the round trip through the service restores the file";
  // Only the download reloads the configuration.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(TakeBoxes(),
            (std::vector<std::string>{"上传配置会覆盖服务器上存储的旧配置，请确认是否继续？", "info: 配置已上传到云端",
                                      "下载配置会覆盖本机存储的旧配置，请确认是否继续？", "info: 配置已从云端下载"}));

  // The change begins with a login using the current password, and that login fails first.
  EXPECT_FALSE(ChangeGroupPassword(cmd, "plant", "not-it", "new2pass8", "new2pass8"));
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"组名或密码错误"}) << "the login before the change fails";
  // The ErrorInfo text of a scripted EditPass error becomes the box.
  Command("reply /group?OP=EditPass 200 {\"Status\":\"ERROR\",\"ErrorInfo\":\"当前密码错误\"}");
  EXPECT_FALSE(ChangeGroupPassword(cmd, "plant", "pass1234", "new2pass8", "new2pass8"));
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"当前密码错误"});
  Command("reply off");
  ASSERT_TRUE(ChangeGroupPassword(cmd, "plant", "pass1234", "new2pass8", "new2pass8"));
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"info: 组密码已修改"});
  dialog.group = "plant";
  dialog.password = "pass1234";
  EXPECT_FALSE(btnLoginClick(cmd, dialog)) << "the old password is gone";
  dialog.password = "new2pass8";
  // Drops the box from the failed login with the old password.
  TakeBoxes();
  EXPECT_TRUE(btnLoginClick(cmd, dialog));

  // Replies the service would not give by itself, scripted: each command stops after one box.
  std::string before;
  ASSERT_TRUE(platform::ReadFile(cmd.configPath, &before));
  // After each scripted reply, the command must fail, show at most one box after its confirmation
  // question, and leave the config file unchanged.
  const struct {
    const char* script;
    std::function<bool()> command;
    std::string box;  // how the one box after the question starts; "" for none
  } scripted[] = {
      {"reply /loguser 401 no", [&] { return btnLoginClick(cmd, dialog); }, HttpErrorText(401)},
      {"reply /loguser 200 OK\\r\\nTYPE=GROUP\\r\\nPRI=3\\r\\n", [&] { return btnLoginClick(cmd, dialog); },
       "服务器响应错误"},
      {"reply /group?OP=SetTransCfg 500 full", [&] { return btnUpConfClick(cmd); }, HttpErrorText(500)},
      {"reply /group?OP=GetTransCfg 200", [&] { return btnDnConfClick(cmd); }, ""},
      {"reply /group?OP=GetTransCfg 200 <ROOT><OBJ>", [&] { return btnDnConfClick(cmd); },
       "下载的配置无法读取，本机配置未改变："},
      {"reply /group?OP=EditPass 200 not json",
       [&] { return ChangeGroupPassword(cmd, "plant", "new2pass8", "abc12345", "abc12345"); }, "服务器响应错误"},
  };
  for (const auto& c : scripted) {
    Command(c.script);
    // loggedIn is forced back on so that each command reaches its request even if the previous
    // case logged out.
    login.loggedIn = true;
    EXPECT_FALSE(c.command()) << c.script;
    auto boxes = TakeBoxes();
    // The confirmation question is removed so only the result box is checked.
    if (!boxes.empty() && boxes[0].find("请确认是否继续") != std::string::npos) boxes.erase(boxes.begin());
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty()) << c.script;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.script;
      EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << c.script << ": " << boxes[0];
    }
    std::string now;
    ASSERT_TRUE(platform::ReadFile(cmd.configPath, &now));
    EXPECT_EQ(now, before) << c.script;
    Command("reply off");
  }
  // Leaves the client logged in for the upload below.
  login.loggedIn = true;

  // A client that does not trust the certificate is turned away; the service goes on.
  ZnWinHTTP untrusting("DlxHTTP", false);
  std::string reply;
  // A client that does not trust the certificate gets -12045 from HttpPost, and the upload that
  // follows shows the service still answers.
  EXPECT_EQ(HttpPost(untrusting, "https://" + address_ + ":443/loguser", "N=plant\r\n", "text/plain", reply), -12045);
  EXPECT_TRUE(btnUpConfClick(cmd));
}

TEST_F(SimWebServicesTest, CloudStateWorkerPublishesTheModulesStates) {
  ASSERT_NO_FATAL_FAILURE(
      StartWithAccountService("127.0.0.36", {"--module", "sn=111,password=a", "--module", "sn=222,password=b,online=0",
                                             "--module", "sn=333,password=c,cloudstate=5"}));
  TCloudState published;
  TCloudStateTiming fast;
  // Shorter pauses make the worker poll every 50 ms so the waits below stay short.
  fast.afterPoll = fast.afterFailedLogin = std::chrono::milliseconds(50);
  TwhSession settings;
  settings.caFile = dir_.File("ca.pem");
  TCloudStateWorker worker(
      address_,
      [] {
        // An empty serial number and the unknown 444 test how gaps and unknown modules are
        // reported.
        return std::vector<std::string>{"111", "222", "", "333", "444"};
      },
      published, settings, fast);
  // Copies the list under the lock so the worker can update it meanwhile.
  auto stateList = [&] {
    std::lock_guard lock(published.lock);
    return published.CloudStateList;
  };
  // Returns the final value, so on a timeout the EXPECT_EQ shows what was actually published.
  auto waitFor = [&](const std::string& want) {
    test::WaitFor([&] { return stateList() == want; }, std::chrono::seconds(5));
    return stateList();
  };
  worker.Start();
  // One state per serial number, in list order, each ending in CRLF.
  EXPECT_EQ(waitFor("2\r\n0\r\n0\r\n5\r\n0\r\n"), "2\r\n0\r\n0\r\n5\r\n0\r\n")
      << "unknown modules are offline; an empty line keeps its place";
  EXPECT_EQ(published.workerState.load(), 1);
  Command("offline 111");
  Command("online 222");
  Command("cloudstate 333 12");
  EXPECT_EQ(waitFor("0\r\n2\r\n0\r\n12\r\n0\r\n"), "0\r\n2\r\n0\r\n12\r\n0\r\n");
  {
    std::lock_guard lock(published.lock);
    // The serial number list is published in the same order and form as the states.
    EXPECT_EQ(published.CloudSNList, "111\r\n222\r\n\r\n333\r\n444\r\n");
  }
  // A scripted reply with one line, "1,111", yields only "1\r\n".
  Command("reply /group?OP=DevByDLX 200 OK\\r\\n1,111\\r\\n");
  EXPECT_EQ(waitFor("1\r\n"), "1\r\n") << "a short reply leaves the last modules without a line";
  // The worker is stopped before checking that it showed no boxes.
  worker.Stop();
  EXPECT_TRUE(boxes_.empty()) << "the worker never shows anything";
}

}  // namespace
}  // namespace murvik
