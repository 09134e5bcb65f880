/*
 * Builds the group service's URLs and request bodies and reads its replies. CheckGroupLogin turns
 * a login reply into the SID and ADDR from which every group URL here is built, so each group
 * operation follows a checked login. Line replies are split by SplitReplyLines and read by key
 * with ReplyValue. The password change uses JSON both ways.
 */
#include "cloud/group_api.h"

#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "cloud/reply_lines.h"
#include "config/delimited_list.h"
#include "platform/message_box.h"
#include "platform/text.h"

namespace murvik {

namespace {
constexpr const char* kBadReply = "服务器响应错误";
}

bool CheckGroupLogin(int result, const std::string& reply, TGroupLogin& out) {
  if (result != 200) {
    ShowError(HttpErrorText(result));
    return false;
  }
  const auto lines = SplitReplyLines(reply);
  if (!lines.empty() && lines[0] == "ERROR") {
    // A refusal without its message line still gets a box.
    ShowError(lines.size() > 2 ? lines[2] : kBadReply);
    return false;
  }
  if (ReplyValue(lines, "TYPE") != "GROUP") {
    ShowError("无效的组名");
    return false;
  }
  // Only privilege "3" passes; a missing PRI compares unequal and is refused the same way.
  if (ReplyValue(lines, "PRI") != "3") {
    ShowError("权限不足，请使用管理员权限");
    return false;
  }
  auto sid = ReplyValue(lines, "SID");
  auto addr = ReplyValue(lines, "ADDR");
  if (!sid || !addr) {  // nothing to send the group operation to
    ShowError(kBadReply);
    return false;
  }
  out = TGroupLogin{std::move(*sid), std::move(*addr)};
  return true;
}

std::string GroupLoginBody(const std::string& group, const std::string& password) {
  return "N=" + group + "\r\nP=" + password + "\r\nEXINFO=1\r\nCLIENT=MURVIK\r\n";
}

std::string ServiceLoginBody() { return "N=ZNTRANS\r\nP=rt481937%\r\nEXINFO=1\r\n"; }

std::string GroupLoginUrl(const std::string& cloudHost, bool explicitPort) {
  return "https://" + cloudHost + (explicitPort ? ":443" : "") + "/loguser";
}

std::string UploadConfigUrl(const TGroupLogin& l) {
  return "https://" + l.addr + ":443/group?SID=" + l.sid + "&OP=SetTransCfg";
}

std::string DownloadConfigUrl(const TGroupLogin& l) {
  return "https://" + l.addr + "/group?SID=" + l.sid + "&OP=GetTransCfg";
}

std::string EditPassUrl(const TGroupLogin& l) { return "https://" + l.addr + ":443/group?OP=EditPass&SID=" + l.sid; }

std::string ModuleStatesUrl(const TGroupLogin& l) {
  return "https://" + l.addr + ":443/group?SID=" + l.sid + "&OP=DevByDLX";
}

std::string TrimBlanks(const std::string& text) {
  // Every byte at or below ' ' counts as blank, so tabs, CR and LF go too, while UTF-8 bytes
  // (above 0x7F) stay. Example: "\t ab \r\n" gives "ab".
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::optional<std::string> NewPasswordProblem(const std::string& entry, const std::string& again) {
  const std::string a = TrimBlanks(entry);
  const std::string b = TrimBlanks(again);
  if (a.empty() || b.empty()) return "密码不能为空";
  if (a != b) return "密码不一致";
  // Counted in UTF-16 units; since the loop below lets only ASCII letters and digits through,
  // "abc12345" counts 8 and passes here.
  if (platform::Utf16Length(a) < 8) return "密码长度8～15位";
  bool letter = false, digit = false;
  for (unsigned char c : a) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      letter = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else
      return "密码不允许使用特殊符号，只能使用大小写字母和数字";
  }
  if (!letter || !digit) return "密码必须包含字母和数字";
  return std::nullopt;
}

std::string EditPassBody(const std::string& current, const std::string& newPassword) {
  // Escaped as JSON requires, so no password can break the object or add members to it.
  nlohmann::ordered_json j;
  j["CurrPass"] = current;
  j["AdminPass"] = newPassword;
  j["HighPass"] = "";
  j["MidPass"] = "";
  j["LowPass"] = "";
  // A compact dump with no indent; the replace handler substitutes U+FFFD for invalid UTF-8
  // instead of throwing, so any typed bytes still yield a body.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> EditPassRefusal(const std::string& reply) {
  const auto j = nlohmann::json::parse(reply, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return kBadReply;
  const auto status = j.find("Status");
  // Only a string Status equal to "ERROR" is a refusal; an object without Status, or with any
  // other value, counts as done.
  if (status == j.end() || !status->is_string() || *status != "ERROR") return std::nullopt;
  const auto info = j.find("ErrorInfo");
  return info != j.end() && info->is_string() ? info->get<std::string>() : kBadReply;
}

std::optional<std::string> ModuleStateList(const std::string& reply) {
  const auto lines = SplitReplyLines(reply);
  if (lines.empty() || lines[0] != "OK") return std::nullopt;
  std::string states;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto items = ReadDelimitedText(lines[i], ',');
    // Each data line adds exactly one CR LF, so positions in the list match the reply's lines.
    // Example: lines "OK", "A,1", "" give "A\r\n\r\n".
    states += (items.empty() ? "" : items[0]) + "\r\n";  // a line without items: no state
  }
  return states;
}

}  // namespace murvik
