/*
 * Queries and changes a module's relay through its login server on port 7080, using the inherited
 * HTTP session. QueryRelayState and SetRelay both log in first, then call the service at the ADDR
 * with the SID that the login reply names. SetRelay runs QueryRelayState first and goes on only
 * for state 2. Replies are split into lines and judged by their first line.
 */
#include "cloud/trans_server_mgr.h"

#include "cloud/reply_lines.h"
#include "config/decimal.h"
#include "config/delimited_list.h"
#include "platform/message_box.h"

namespace murvik {

namespace {

constexpr const char* kContentType = "text/plain";
constexpr std::int32_t kNoRelay = 999;

bool LineIs(const std::vector<std::string>& lines, std::size_t i, const char* text) {
  return i < lines.size() && lines[i] == text;
}

// Shows a refusal's message line when the reply has one.
void ShowRefusal(const std::vector<std::string>& lines, const std::string& suffix = "") {
  // Index 2 is the third line; a shorter refusal shows nothing.
  if (auto message = ReplyLine(lines, 2)) ShowError(*message + suffix);
}

}  // namespace

int TTransServerMgr::ModuleLogin(const std::string& host, const std::string& sn, const std::string& password,
                                 std::vector<std::string>& lines) {
  std::string body;
  const int r = HttpPost(*this, "http://" + host + ":7080/exlog", "DLX=" + sn + "&PASS=" + password + "&EXINFO=1",
                         kContentType, body);
  lines = SplitReplyLines(body);
  return r;
}

int TTransServerMgr::GetServerList(const std::string& host, std::vector<TransServerItem>& list) {
  std::string body;
  if (HttpGet(*this, "http://" + host + ":7080/serverlist?TYPE=TRANS", body) != 200) return -1;
  const auto lines = SplitReplyLines(body);
  // The reply is "OK", then the decimal count, then one comma-separated relay per line; fewer than
  // three lines is refused, so a count of 0 never succeeds.
  if (lines.size() < 3 || lines[0] != "OK") return -1;
  std::int32_t count = 0;
  if (!ParseDecimalInt32(lines[1], &count) || count < 0) return -1;
  // For example, count 3 with five lines reads all three relays, but count 3 with four lines
  // returns 0 and appends nothing.
  if (lines.size() != static_cast<std::size_t>(count) + 2) return 0;  // a list that disagrees with its count
  // Read whole before anything is appended: a bad line rejects the reply, not half of it.
  std::vector<TransServerItem> relays;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto items = ReadDelimitedText(lines[i], ',');
    TransServerItem relay;
    // A relay line needs at least four fields with a decimal id first; fields past the fourth are
    // ignored.
    if (items.size() < 4 || !ParseDecimalInt32(items[0], &relay.id)) return -1;
    relay.title = items[1];
    relay.note = items[2];
    relay.address = items[3];
    relays.push_back(std::move(relay));
  }
  list.insert(list.end(), relays.begin(), relays.end());
  return 0;
}

int TTransServerMgr::QueryRelayState(const std::string& host, const std::string& sn, const std::string& password,
                                     std::int32_t& relayId, std::int32_t& state) {
  std::vector<std::string> lines;
  if (ModuleLogin(host, sn, password, lines) != 200) return -1;
  if (!LineIs(lines, 0, "OK")) {
    ShowRefusal(lines);
    return -1;
  }
  const auto addr = ReplyValue(lines, "ADDR");
  const auto sid = ReplyValue(lines, "SID");
  if (!addr || !sid) return -1;
  const std::string url = "http://" + *addr + "/exdata?SID=" + *sid + "&OP=I";
  std::string body;
  if (HttpPost(*this, url, "", kContentType, body) != 200) return -1;
  lines = SplitReplyLines(body);
  if (!LineIs(lines, 0, "OK")) {
    ShowRefusal(lines, "\n" + url);
    return -1;
  }
  std::int32_t code = 0;
  std::int32_t current = 0;
  if (lines.size() < 10 || !ParseDecimalInt32(lines[5], &code) || !ParseDecimalInt32(lines[9], &current)) return -1;
  state = code;
  // For example, "999" there becomes relayId 0, meaning no relay.
  relayId = current == kNoRelay ? 0 : current;
  return 0;
}

int TTransServerMgr::SetRelay(const std::string& host, const std::string& sn, const std::string& password,
                              std::int32_t relayId) {
  std::int32_t current = 0;
  std::int32_t state = 0;
  QueryRelayState(host, sn, password, current, state);  // a failed query leaves state 0: not logged in
  // Only state 2 goes on; state 0, states 11 and 12, and any other state each stop with their own
  // error text.
  if (state == 0) {
    ShowError("模块未登录，无法设置加速服务器");
    return -1;
  }
  if (state == 11 || state == 12) {
    ShowError("模块透传中，无法设置加速服务器");
    return -1;
  }
  if (state != 2) {
    ShowError("模块忙，无法设置加速服务器");
    return -1;
  }
  std::vector<std::string> lines;
  int r = ModuleLogin(host, sn, password, lines);
  if (r != 200) {
    ShowError(HttpErrorText(r));
    return -1;
  }
  // Here only an explicit ERROR first line refuses; any other reply goes on if it names ADDR and
  // SID.
  if (LineIs(lines, 0, "ERROR")) {
    ShowRefusal(lines);
    return -1;
  }
  const auto addr = ReplyValue(lines, "ADDR");
  const auto sid = ReplyValue(lines, "SID");
  if (!addr || !sid) {  // a login that names no service cannot be followed
    ShowError("设置透传服务器失败");
    return -1;
  }
  std::string body;
  // Posts DLX, OP=TRANSID and the relay id as TID to the named service's manpass page, so relayId
  // 7 sends TID=7.
  r = HttpPost(*this, "http://" + *addr + "/manpass?SID=" + *sid,
               "DLX=" + sn + "&OP=TRANSID&TID=" + std::to_string(relayId) + "&CORS=1", kContentType, body);
  if (r != 200) {
    ShowError(HttpErrorText(r));
    return -1;
  }
  if (LineIs(SplitReplyLines(body), 0, "ERROR")) {
    ShowError("设置透传服务器失败");
    return -1;
  }
  return 0;
}

}  // namespace murvik
