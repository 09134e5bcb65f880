// The group API's reply checks, password rules and request texts.
#include "cloud/group_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/recorded_boxes.h"

namespace murvik {
namespace {

class GroupApiTest : public ::testing::Test {
 protected:
  std::vector<std::string> boxes;
  // boxes is declared first, so it is already constructed when record_ is built from it; each
  // message box's text ends up in boxes.
  test::RecordedBoxes record_{boxes};
};

TEST_F(GroupApiTest, GroupLoginCheck) {
  // type=GROUP shows names are read regardless of case, and the blank lines after OK are passed
  // over.
  const std::string good = "OK\r\n\r\n\r\ntype=GROUP\r\nPRI=3\r\nSID=s1\r\nADDR=g.example\r\n";
  const struct {
    const char* what;
    int result;
    std::string reply;
    const char* box;
  } cases[] = {
      {"passes", 200, good, nullptr},
      {"not reached", -12029, "", "#12029:WINHTTP_CANNOT_CONNECT "},
      {"server error", 500, good, "HTTP_500_InternalServerError"},
      {"refused: line 2, name=value lines not read", 200, "ERROR\r\nx\r\n组名或密码错误\r\nTYPE=GROUP\r\nPRI=3\r\n",
       "组名或密码错误"},
      {"refused without a message", 200, "ERROR\r\n", "服务器响应错误"},
      {"a module account", 200, "OK\r\nTYPE=DEV\r\nPRI=3\r\nSID=1\r\nADDR=a\r\n", "无效的组名"},
      {"no type", 200, "OK\r\nPRI=3\r\nSID=1\r\nADDR=a\r\n", "无效的组名"},
      {"not an administrator", 200, "OK\r\nTYPE=GROUP\r\nPRI=2\r\nSID=1\r\nADDR=a\r\n", "权限不足，请使用管理员权限"},
      {"no service named", 200, "OK\r\nTYPE=GROUP\r\nPRI=3\r\nSID=1\r\n", "服务器响应错误"},
  };
  for (const auto& c : cases) {
    boxes.clear();
    TGroupLogin login;
    // CheckGroupLogin passes only when no box is expected; each failure shows one box: the HTTP
    // error text for a failed request or status 500, the third line of an ERROR reply or a generic
    // text without one, and fixed texts for a TYPE other than GROUP, PRI=2 or no ADDR.
    EXPECT_EQ(CheckGroupLogin(c.result, c.reply, login), c.box == nullptr) << c.what;
    EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.what;
    // Only a passing check fills login; three URLs name port 443, the download one none.
    if (!c.box) {
      EXPECT_EQ(login.sid, "s1");
      EXPECT_EQ(login.addr, "g.example");
      EXPECT_EQ(UploadConfigUrl(login), "https://g.example:443/group?SID=s1&OP=SetTransCfg");
      EXPECT_EQ(DownloadConfigUrl(login), "https://g.example/group?SID=s1&OP=GetTransCfg");
      EXPECT_EQ(EditPassUrl(login), "https://g.example:443/group?OP=EditPass&SID=s1");
      EXPECT_EQ(ModuleStatesUrl(login), "https://g.example:443/group?SID=s1&OP=DevByDLX");
    }
  }
  EXPECT_EQ(GroupLoginUrl("cloud.example"), "https://cloud.example:443/loguser");
  EXPECT_EQ(GroupLoginUrl("cloud.example", false), "https://cloud.example/loguser");
  EXPECT_EQ(GroupLoginBody("g", "p"), "N=g\r\nP=p\r\nEXINFO=1\r\nCLIENT=MURVIK\r\n");
  EXPECT_EQ(ServiceLoginBody(), "N=ZNTRANS\r\nP=rt481937%\r\nEXINFO=1\r\n");
}

// Both entries are trimmed, tabs included, then the first failing rule gives the message: either
// empty, a mismatch, a length outside 8 to 15, a character other than a letter or digit, and the
// lack of either kind. abc# shows the mismatch comes before the length and character checks.
TEST(GroupPasswordTest, RulesInTheirOrder) {
  const struct {
    const char* entry;
    const char* again;
    const char* problem;
  } cases[] = {
      {"abcd1234", "abcd1234", nullptr},
      {"  Abcdefg9 ", "Abcdefg9", nullptr},
      {"", "abcd1234", "密码不能为空"},
      {"abcd1234", " \t", "密码不能为空"},
      {"abc#", "abcd1234", "密码不一致"},
      {"abc123", "abc123", "密码长度8～15位"},
      {"密码密码密码", "密码密码密码", "密码长度8～15位"},
      {"abcd 1234", "abcd 1234", "密码不允许使用特殊符号，只能使用大小写字母和数字"},
      {"abcd123中", "abcd123中", "密码不允许使用特殊符号，只能使用大小写字母和数字"},
      {"abcdefgh", "abcdefgh", "密码必须包含字母和数字"},
      {"12345678", "12345678", "密码必须包含字母和数字"},
  };
  for (const auto& c : cases) {
    const auto problem = NewPasswordProblem(c.entry, c.again);
    // The streamed *problem is evaluated only on failure, that is when problem holds a text.
    if (c.problem == nullptr)
      EXPECT_FALSE(problem) << c.entry << ": " << *problem;
    else
      EXPECT_EQ(problem, std::string(c.problem)) << c.entry;
  }
}

TEST(GroupPasswordTest, ChangeRequestIsRealJsonWhateverThePasswords) {
  EXPECT_EQ(EditPassBody("old1pass", "new2pass"),
            R"({"CurrPass":"old1pass","AdminPass":"new2pass","HighPass":"","MidPass":"","LowPass":""})");
  // The current password carries a quote and a backslash; exactly five keys and the text read back
  // intact show it stays inside its own value.
  const std::string tricky = R"(a","AdminPass":"x\)";
  const auto j = nlohmann::json::parse(EditPassBody(tricky, "new2pass"));
  EXPECT_EQ(j.size(), 5u);
  EXPECT_EQ(j["CurrPass"], tricky);
  EXPECT_EQ(j["AdminPass"], "new2pass");

  // Status OK gives nullopt; ERROR gives its ErrorInfo, or the generic text without one, as does a
  // reply that is not JSON or is empty.
  EXPECT_EQ(EditPassRefusal(R"({"Status":"OK"})"), std::nullopt);
  EXPECT_EQ(EditPassRefusal(R"({"Status":"ERROR","ErrorInfo":"原密码错误"})"), "原密码错误");
  EXPECT_EQ(EditPassRefusal(R"({"Status":"ERROR"})"), "服务器响应错误");
  EXPECT_EQ(EditPassRefusal("<html>"), "服务器响应错误");
  EXPECT_EQ(EditPassRefusal(""), "服务器响应错误");
}

TEST(ModuleStatesTest, FirstItemOfEachLine) {
  // After an OK line each line yields its text up to the first comma plus CRLF, even the last line
  // without one; empty lines stay empty, and no OK line gives nullopt.
  EXPECT_EQ(ModuleStateList("OK\r\n1,x\r\n3\r\n\r\n12,a,b"), "1\r\n3\r\n\r\n12\r\n");
  EXPECT_EQ(ModuleStateList("OK\r\n"), "");
  EXPECT_EQ(ModuleStateList("ERROR\r\n1\r\n"), std::nullopt);
  EXPECT_EQ(ModuleStateList(""), std::nullopt);
}

}  // namespace
}  // namespace murvik
