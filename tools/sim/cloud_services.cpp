/*
 * Simulates two web services on HttpServer. The first is an HTTPS account service for group
 * logins, a stored transfer configuration, password changes and module state queries. The second
 * is a plain HTTP relay list service for the relay list, module logins, module state and relay
 * changes. Both request callbacks take mutex_, which also guards what PublishLiveStates, FixState
 * and ScriptReply change from outside. Each request goes through Scripted first, so a scripted
 * reply overrides the built-in one. A login gets a random session id kept in sids_, and later
 * requests find their principal by the SID query value.
 */
#include "cloud_services.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cloud/reply_lines.h"

namespace murvik::sim {

namespace {

// The built-in service login gets TYPE=SERVICE and PRI=0 but no group record, so under /group it
// may only ask DevByDLX.
constexpr const char* kServiceAccount = "ZNTRANS";
constexpr const char* kServicePassword = "rt481937%";
// Upper bound on stored session ids; NewSid drops the oldest beyond it.
constexpr std::size_t kMaxSids = 4096;

HttpResponse Text(std::string body, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A refusal in the services' line form: message on line 2.
HttpResponse Refusal(const std::string& message) { return Text("ERROR\r\n\r\n" + message + "\r\n"); }

// ordered_json keeps keys in insertion order, so Status comes before ErrorInfo in the body.
HttpResponse Json(const nlohmann::ordered_json& j) {
  HttpResponse r = Text(j.dump());
  r.contentType = "application/json";
  return r;
}

}  // namespace

CloudServices::CloudServices(CloudOptions options, std::vector<ModuleAccount> modules, std::string host,
                             std::string relayAddress, std::uint64_t seed)
    : options_(std::move(options)), host_(std::move(host)), random_(seed ^ 0x5EC0DE5EC0DEull) {
  // Groups are keyed by name and start with an empty transfer configuration.
  for (const auto& g : options_.groups) groups_[g.name] = GroupRecord{g, ""};
  relays_ = options_.relays;
  // Without --relay-entry, a non-empty relayAddress becomes a single relay with id 1; with
  // neither, the list stays empty.
  if (relays_.empty() && !relayAddress.empty()) relays_.push_back(RelayEntry{1, "relay", "", relayAddress});
  for (const auto& m : modules) {
    ModuleRecord& r = modules_[m.sn];
    r.password = m.password;
    r.fixedState = m.fixedState;
    // Each module starts on the first relay, or on 0 when there is none, which ModuleState reports
    // as 999. A repeated serial overwrites the earlier module's password and fixed state.
    r.relayId = relays_.empty() ? 0 : relays_.front().id;
  }
}

CloudServices::~CloudServices() {
  // The servers' threads call back into this object: end them before its members go.
  account_.reset();
  relayList_.reset();
}

// Starts only the services whose port is set. The account server loads its TLS files before it
// listens, and either failure is reported with the service's name in front.
bool CloudServices::Open(std::string& error) {
  if (options_.accountPort) {
    account_ = std::make_unique<HttpServer>([this](const HttpRequest& r) { return AnswerAccount(r); });
    if (!account_->UseTls(options_.tlsCert, options_.tlsKey, error) ||
        !account_->Listen(host_, *options_.accountPort, error)) {
      error = "account service: " + error;
      return false;
    }
  }
  if (options_.relayListPort) {
    relayList_ = std::make_unique<HttpServer>([this](const HttpRequest& r) { return AnswerRelayList(r); });
    if (!relayList_->Listen(host_, *options_.relayListPort, error)) {
      error = "relay list service: " + error;
      return false;
    }
  }
  return true;
}

std::vector<std::string> CloudServices::Announcements() const {
  std::vector<std::string> out;
  if (account_) out.push_back("ACCOUNT https://" + host_ + ":" + std::to_string(account_->Port()));
  if (relayList_) out.push_back("RELAYLIST http://" + host_ + ":" + std::to_string(relayList_->Port()));
  return out;
}

void CloudServices::PublishLiveStates(const std::vector<std::pair<std::string, std::int32_t>>& states) {
  std::lock_guard lock(mutex_);
  for (const auto& [sn, code] : states)
    if (auto it = modules_.find(sn); it != modules_.end()) it->second.liveState = code;
}

bool CloudServices::FixState(const std::string& sn, std::optional<std::int32_t> code) {
  std::lock_guard lock(mutex_);
  auto it = modules_.find(sn);
  if (it == modules_.end()) return false;
  // nullopt frees the state, so StateOf reports liveState again.
  it->second.fixedState = code;
  return true;
}

void CloudServices::ScriptReply(const std::string& pattern, std::optional<HttpResponse> response) {
  std::lock_guard lock(mutex_);
  if (!response && pattern.empty()) {
    scripted_.clear();
    return;
  }
  // An existing script for the same pattern is replaced and a new one goes to the front; since
  // Scripted answers with the first match, the newest matching script wins.
  std::erase_if(scripted_, [&](const auto& s) { return s.first == pattern; });
  if (response) scripted_.insert(scripted_.begin(), {pattern, std::move(*response)});
}

std::optional<HttpResponse> CloudServices::Scripted(const HttpRequest& request) const {
  for (const auto& [pattern, response] : scripted_) {
    // PATH[?ITEMS]: the request's path starts with PATH and its query holds every item, in any
    // order, so a pattern can name an operation without knowing the session id.
    const auto q = pattern.find('?');
    // rfind at position 0 is a prefix test, and with no '?' substr takes the whole pattern. So
    // /group?OP=GetTransCfg matches the path /group with the query SID=..&OP=GetTransCfg.
    if (request.path.rfind(pattern.substr(0, q), 0) != 0) continue;
    bool all = true;
    if (q != std::string::npos) {
      for (const auto& item : FormItems(std::string_view(pattern).substr(q + 1))) {
        const auto value = request.QueryValue(item.name);
        // An item without a value only needs its name in the query.
        all = value && (!item.value || *value == *item.value);
        if (!all) break;
      }
    }
    if (all) return response;
  }
  return std::nullopt;
}

std::string CloudServices::NewSid(Principal principal) {
  char text[17];
  // Sixteen hex digits from one random_() draw; the oldest id is dropped before the new one is
  // added, so at most kMaxSids ids are kept.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random_()));
  if (sidOrder_.size() >= kMaxSids) {
    sids_.erase(sidOrder_.front());
    sidOrder_.erase(sidOrder_.begin());
  }
  sids_[text] = std::move(principal);
  sidOrder_.emplace_back(text);
  return text;
}

const CloudServices::Principal* CloudServices::FindSid(const HttpRequest& request) const {
  const auto sid = request.QueryValue("SID");
  if (!sid) return nullptr;
  const auto it = sids_.find(*sid);
  return it == sids_.end() ? nullptr : &it->second;
}

std::int32_t CloudServices::StateOf(const std::string& sn) const {
  const auto it = modules_.find(sn);
  if (it == modules_.end()) return 0;
  // An unknown serial reports 0; a fixed code overrides the live one.
  return it->second.fixedState.value_or(it->second.liveState);
}

HttpResponse CloudServices::AnswerAccount(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // Scripted replies are checked before the built-in paths; any other path gets 404.
  if (auto scripted = Scripted(request)) return *scripted;
  if (request.path == "/loguser") return Loguser(request);
  if (request.path == "/group") return Group(request);
  return Text("no such service\n", 404);
}

HttpResponse CloudServices::Loguser(const HttpRequest& request) {
  if (request.method != "POST") return Text("POST only\n", 405);
  const auto lines = SplitReplyLines(request.body);
  const std::string name = ReplyValue(lines, "N").value_or("");
  const std::string password = ReplyValue(lines, "P").value_or("");
  if (name == kServiceAccount && password == kServicePassword) {
    const std::string sid = NewSid({Principal::Service, name});
    return Text("OK\r\nTYPE=SERVICE\r\nPRI=0\r\nSID=" + sid + "\r\nADDR=" + host_ + "\r\n");
  }
  const auto it = groups_.find(name);
  // An unknown name and a wrong password give the same refusal. The SID records the group name,
  // which Group later uses to find its record.
  if (it == groups_.end() || it->second.account.password != password) return Refusal("组名或密码错误");
  const GroupAccount& g = it->second.account;
  const std::string sid = NewSid({Principal::Group, name});
  return Text("OK\r\nTYPE=" + g.type + "\r\nPRI=" + g.pri + "\r\nSID=" + sid + "\r\nADDR=" + host_ + "\r\n");
}

HttpResponse CloudServices::Group(const HttpRequest& request) {
  const Principal* who = FindSid(request);
  if (who == nullptr) return Text("unknown or expired SID\n", 403);
  const std::string op = request.QueryValue("OP").value_or("");
  const bool isGet = op == "GetTransCfg";
  // GetTransCfg must be a GET and the other operations POSTs; DevByDLX is answered for any
  // principal, before the group check.
  if (op != "SetTransCfg" && !isGet && op != "EditPass" && op != "DevByDLX") return Text("unknown OP\n", 400);
  if (request.method != (isGet ? "GET" : "POST")) return Text(std::string(isGet ? "GET" : "POST") + " only\n", 405);
  if (op == "DevByDLX") return ModuleStates(request.body);

  if (who->kind != Principal::Group) return Text("a group login is needed\n", 403);
  auto it = groups_.find(who->key);
  if (it == groups_.end()) return Text("unknown group\n", 403);
  GroupRecord& group = it->second;
  if (op == "SetTransCfg") {
    // The body is stored as sent and returned unchanged by GetTransCfg; before any set it is
    // empty.
    group.config = request.body;
    return Text("OK\r\n");
  }
  if (isGet) return Text(group.config);
  return EditPass(group, request.body);
}

HttpResponse CloudServices::EditPass(GroupRecord& group, const std::string& body) {
  // Parsed without exceptions, so bad JSON is discarded and answered with 400. A wrong current
  // password or an empty new one gets status 200 with Status ERROR. Session ids hold the group
  // name, so they stay valid after the change.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("CurrPass") || !j["CurrPass"].is_string() ||
      !j.contains("AdminPass") || !j["AdminPass"].is_string()) {
    HttpResponse r = Json({{"Status", "ERROR"}, {"ErrorInfo", "请求格式错误"}});
    r.status = 400;
    return r;
  }
  if (j["CurrPass"].get<std::string>() != group.account.password)
    return Json({{"Status", "ERROR"}, {"ErrorInfo", "当前密码错误"}});
  const std::string next = j["AdminPass"].get<std::string>();
  if (next.empty()) return Json({{"Status", "ERROR"}, {"ErrorInfo", "新密码不能为空"}});
  group.account.password = next;
  return Json({{"Status", "OK"}});
}

HttpResponse CloudServices::ModuleStates(const std::string& body) const {
  // One line for each line asked about, empty ones too: the client matches them by position.
  std::string out = "OK\r\n";
  for (const auto& sn : SplitReplyLines(body)) out += std::to_string(StateOf(sn)) + "," + sn + "\r\n";
  return Text(out);
}

HttpResponse CloudServices::AnswerRelayList(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto scripted = Scripted(request)) return *scripted;
  if (request.path == "/serverlist") {
    if (request.method != "GET") return Text("GET only\n", 405);
    // QueryValue yields an optional, so a missing TYPE compares unequal and is refused.
    if (request.QueryValue("TYPE") != "TRANS") return Text("unknown TYPE\n", 400);
    // The reply holds OK, then the number of relays, then one id,title,note,address line for each
    // relay; this is why those values may not contain commas.
    std::string out = "OK\r\n" + std::to_string(relays_.size()) + "\r\n";
    for (const auto& r : relays_) out += std::to_string(r.id) + "," + r.title + "," + r.note + "," + r.address + "\r\n";
    return Text(out);
  }
  if (request.path != "/exlog" && request.path != "/exdata" && request.path != "/manpass")
    return Text("no such service\n", 404);
  if (request.method != "POST") return Text("POST only\n", 405);
  if (request.path == "/exlog") return ModuleLogin(request);
  if (request.path == "/exdata") return ModuleState(request);
  return ChangeRelay(request);
}

HttpResponse CloudServices::ModuleLogin(const HttpRequest& request) {
  const std::string sn = FormValue(request.body, "DLX").value_or("");
  const auto it = modules_.find(sn);
  // A missing PASS gives nullopt, which never equals a stored password.
  if (it == modules_.end() || FormValue(request.body, "PASS") != it->second.password) return Refusal("序号或密码错误");
  const std::string sid = NewSid({Principal::Module, sn});
  return Text("OK\r\nSID=" + sid + "\r\nADDR=" + host_ + ":" + std::to_string(relayList_ ? relayList_->Port() : 0) +
              "\r\n");
}

HttpResponse CloudServices::ModuleState(const HttpRequest& request) const {
  const Principal* who = FindSid(request);
  if (who == nullptr || who->kind != Principal::Module) return Refusal("SID无效");
  if (request.QueryValue("OP") != "I") return Refusal("未知操作");
  // at() finds the module because module SIDs come only from ModuleLogin, and only for serials
  // present in modules_.
  const ModuleRecord& m = modules_.at(who->key);
  const std::int32_t relay = m.relayId == 0 ? 999 : m.relayId;  // 999: none
  // The reply has fixed positions: the serial, three empty lines, the state code, three empty
  // lines, then the relay id.
  return Text("OK\r\n" + who->key + "\r\n\r\n\r\n\r\n" + std::to_string(StateOf(who->key)) + "\r\n\r\n\r\n\r\n" +
              std::to_string(relay) + "\r\n");
}

HttpResponse CloudServices::ChangeRelay(const HttpRequest& request) {
  const Principal* who = FindSid(request);
  if (who == nullptr || who->kind != Principal::Module) return Refusal("SID无效");
  if (FormValue(request.body, "DLX") != who->key || FormValue(request.body, "OP") != "TRANSID")
    return Refusal("请求格式错误");
  const std::string tid = FormValue(request.body, "TID").value_or("");
  const RelayEntry* relay = nullptr;
  for (const auto& r : relays_)
    if (std::to_string(r.id) == tid) relay = &r;
  if (relay == nullptr) return Refusal("无此加速服务器");
  // Only a module in state 2, online and idle, may move; a fixed state counts here too.
  if (StateOf(who->key) != 2) return Refusal("模块忙");
  modules_.at(who->key).relayId = relay->id;
  return Text("OK\r\n");
}

}  // namespace murvik::sim
