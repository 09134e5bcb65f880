// The relay list service's replies against a loopback server on port 7080 of an address per test.
#include "cloud/trans_server_mgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/reply_lines.h"
#include "support/http_test_server.h"
#include "support/recorded_boxes.h"

namespace murvik {
namespace {

using test::HttpTestServer;

// Each test gets a fresh mgr and an empty boxes. boxes is declared before record_, so it already
// exists when record_ is built from it, and the tests expect every message the manager puts up to
// land in boxes.
class TransServerMgrTest : public ::testing::Test {
 protected:
  // A module login naming the state and relay change service on the same server.
  static std::string Login(const std::string& address) {
    // After OK come two blank lines, the ADDR line and the sid line. ADDR sends the later requests
    // back to this same server on port 7080, and sid=77 is what those requests carry as SID=77.
    return HttpTestServer::Ok("OK\r\n\r\n\r\nADDR=" + address + ":7080\r\nsid=77\r\n");
  }
  // Gives OK plus nine lines, with code on the fifth and relay on the ninth, so State(2, 999) is
  // OK, x, x, x, x, 2, x, x, x, 999.
  static std::string State(int code, int relay) {
    std::string s = "OK\r\n";
    for (int i = 1; i < 10; ++i) s += (i == 5 ? std::to_string(code) : i == 9 ? std::to_string(relay) : "x") + "\r\n";
    return HttpTestServer::Ok(s);
  }

  TTransServerMgr mgr;
  std::vector<std::string> boxes;
  test::RecordedBoxes record_{boxes};
};

TEST_F(TransServerMgrTest, RelayListReplies) {
  // Item lines split on blanks as well as commas and need four fields, so "three items" fails and
  // the last case keeps only New, York and main. A quoted empty field reads as an empty text.
  const struct {
    const char* what;
    std::string reply;
    int result;
    std::vector<TransServerItem> relays;
  } cases[] = {
      {"two relays",
       HttpTestServer::Ok("OK\r\n2\r\n1,East,fast,10.0.0.1:9000\r\n7,West,\"\",relay.example\r\n"),
       0,
       {{1, "East", "fast", "10.0.0.1:9000"}, {7, "West", "", "relay.example"}}},
      {"more lines than counted", HttpTestServer::Ok("OK\r\n2\r\n1,a,b,c\r\n2,a,b,c\r\n3,a,b,c"), 0, {}},
      {"count not a number", HttpTestServer::Ok("OK\nx\n1,a,b,c\n"), -1, {}},
      {"none", HttpTestServer::Ok("OK\r\n0\r\n"), -1, {}},
      {"refused", HttpTestServer::Ok("ERROR\r\n\r\nno\r\n"), -1, {}},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", -1, {}},
      {"three items", HttpTestServer::Ok("OK\r\n1\r\n1,a,b\r\n"), -1, {}},
      {"id not a number", HttpTestServer::Ok("OK\r\n1\r\nx,a,b,c\r\n"), -1, {}},
      {"a blank splits like a comma",
       HttpTestServer::Ok("OK\r\n1\r\n3,New York,main hall,h\r\n"),
       0,
       {{3, "New", "York", "main"}}},
  };
  HttpTestServer server("127.0.0.10", 7080);
  for (const auto& c : cases) {
    server.Reply(c.reply);
    std::vector<TransServerItem> list;
    EXPECT_EQ(mgr.GetServerList("127.0.0.10", list), c.result) << c.what;
    EXPECT_EQ(list, c.relays) << c.what;
  }
  // rfind from position 0 matches only at the start, so this checks that the first request is a
  // GET of the TRANS server list.
  EXPECT_EQ(server.Requests().at(0).rfind("GET /serverlist?TYPE=TRANS HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(boxes.empty()) << "the list fails silently";
}

TEST_F(TransServerMgrTest, StateQueryLogsInAndReadsStateAndRelay) {
  HttpTestServer server("127.0.0.11", 7080);
  server.Route("/exlog", Login("127.0.0.11"));
  server.Route("/exdata?SID=77&OP=I", State(2, 999));
  std::int32_t relay = -5, state = -5;
  ASSERT_EQ(mgr.QueryRelayState("127.0.0.11", "20240001", "pw", relay, state), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(relay, 0) << "999 stands for no relay";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].rfind("POST /exlog HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(requests[0].find("\r\nContent-Type:text/plain\r\n"), std::string::npos);
  // The login is a POST whose plain-text body names the account, the password and EXINFO=1.
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), "DLX=20240001&PASS=pw&EXINFO=1");

  HttpTestServer other("127.0.0.12", 7080);
  other.Route("/exlog", HttpTestServer::Ok("ERROR\r\n\r\n密码错误\r\n"));
  // A refused login shows the third line of the ERROR reply as its message, returns -1 and writes
  // neither output.
  EXPECT_EQ(mgr.QueryRelayState("127.0.0.12", "1", "bad", relay, state), -1);
  EXPECT_EQ(boxes, std::vector<std::string>{"密码错误"});
  EXPECT_EQ(state, 2) << "left as it was";
}

// The login route stays fixed while Reply sets each case's answer to the state query; state starts
// at -5 and stays there, so no failure writes the outputs.
TEST_F(TransServerMgrTest, StateQueryFailures) {
  const struct {
    const char* what;
    std::string state;
    std::vector<std::string> boxes;
  } cases[] = {
      {"refused",
       HttpTestServer::Ok("ERROR\r\n\r\n会话过期\r\n"),
       {"会话过期\nhttp://127.0.0.13:7080/exdata?SID=77&OP=I"}},
      {"too short", HttpTestServer::Ok("OK\r\n1\r\n2\r\n3\r\n4\r\n2\r\n"), {}},
      {"not a number", HttpTestServer::Ok("OK\r\n1\r\n2\r\n3\r\n4\r\nidle\r\n6\r\n7\r\n8\r\n9\r\n"), {}},
      {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", {}},
  };
  HttpTestServer server("127.0.0.13", 7080);
  server.Route("/exlog", Login("127.0.0.13"));
  for (const auto& c : cases) {
    server.Reply(c.state);
    boxes.clear();
    std::int32_t relay = -5, state = -5;
    // Of these failures only the refusal puts up a message: the server's text, then the full URL
    // of the state query on its own line.
    EXPECT_EQ(mgr.QueryRelayState("127.0.0.13", "1", "pw", relay, state), -1) << c.what;
    EXPECT_EQ(boxes, c.boxes) << c.what;
    EXPECT_EQ(state, -5) << c.what;
  }
}

// Each case starts a new server, so Requests counts only that case's calls. An empty change reply
// marks a case where no change request is expected.
TEST_F(TransServerMgrTest, RelayChangeOnlyForAnIdleModule) {
  const struct {
    const char* what;
    std::string state;
    std::string change;
    int result;
    const char* box;
  } cases[] = {
      {"idle", State(2, 3), HttpTestServer::Ok("OK\r\n"), 0, nullptr},
      {"not logged in", State(0, 3), "", -1, "模块未登录，无法设置加速服务器"},
      {"state query failed", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", "", -1,
       "模块未登录，无法设置加速服务器"},
      {"passing data", State(12, 3), "", -1, "模块透传中，无法设置加速服务器"},
      {"busy", State(5, 3), "", -1, "模块忙，无法设置加速服务器"},
      {"change refused", State(2, 3), HttpTestServer::Ok("ERROR\r\n\r\nx\r\n"), -1, "设置透传服务器失败"},
      {"change not found", State(2, 3), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", -1, "HTTP_404_NotFound"},
  };
  for (const auto& c : cases) {
    HttpTestServer server("127.0.0.14", 7080);
    server.Route("/exlog", Login("127.0.0.14"));
    server.Route("/exdata", c.state);
    server.Route("/manpass", c.change);
    boxes.clear();
    // Of these states only 2 lets the change go ahead. A state of 0 and a failed query share one
    // message, and 12 and 5 each have their own. A refused change shows a fixed text instead of
    // the server's, and a 404 shows the status by name.
    EXPECT_EQ(mgr.SetRelay("127.0.0.14", "20240001", "pw", 5), c.result) << c.what;
    EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.what;
    // On success four requests arrive, and the last is the change: a POST to /manpass with the
    // sid, naming the account and relay 5 as TID.
    if (c.result == 0) {
      const auto requests = server.Requests();
      ASSERT_EQ(requests.size(), 4u);
      EXPECT_EQ(requests[3].rfind("POST /manpass?SID=77 HTTP/1.1\r\n", 0), 0u);
      EXPECT_EQ(requests[3].substr(requests[3].find("\r\n\r\n") + 4), "DLX=20240001&OP=TRANSID&TID=5&CORS=1");
    }
  }
}

// CR, LF and CRLF each end one line, so the blank line between c and d survives but no empty line
// follows a final terminator. ReplyValue takes the first line whose name, compared
// case-insensitively, is followed by '=', returns everything after that first '=', and skips
// longer names such as SIDX.
TEST(ReplyLinesTest, LinesEndAtCrLfOrBothAndValuesAreFoundByName) {
  EXPECT_EQ(SplitReplyLines("a\rb\nc\r\n\r\nd"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
  EXPECT_EQ(SplitReplyLines("OK\r\n"), std::vector<std::string>{"OK"});
  EXPECT_TRUE(SplitReplyLines("").empty());
  const auto lines = SplitReplyLines("OK\r\nSIDX=1\r\nsid=2=3\r\nSID=4\r\n");
  EXPECT_EQ(ReplyValue(lines, "SID"), "2=3");
  EXPECT_EQ(ReplyValue(lines, "ADDR"), std::nullopt);
}

}  // namespace
}  // namespace murvik
