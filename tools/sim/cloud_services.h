#pragma once
// The web services around the simulated modules: the account service (group logins, the stored
// configuration, the group password, module states) and the login server's relay list service
// (relay list, module login, module state and relay, relay change). Requests arrive on the HTTP
// servers' threads; the poll loop publishes the modules' live states. One lock guards it all.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cloud_options.h"
#include "http_server.h"

namespace murvik::sim {

struct ModuleAccount {
  std::string sn;
  std::string password;
  std::optional<std::int32_t> fixedState;
};

class CloudServices {
 public:
  // `host` is the address that login replies name (ADDR); `relayAddress` the simulator's relay
  // ("" without one), the default relay list entry.
  CloudServices(CloudOptions options, std::vector<ModuleAccount> modules, std::string host, std::string relayAddress,
                std::uint64_t seed);
  ~CloudServices();

  // Starts the services whose ports are set.
  bool Open(std::string& error);
  // "ACCOUNT https://ADDR:PORT" and "RELAYLIST http://ADDR:PORT" for the services running.
  std::vector<std::string> Announcements() const;

  // Live state codes by serial number, from the poll loop.
  void PublishLiveStates(const std::vector<std::pair<std::string, std::int32_t>>& states);
  // Fixes a module's state code, or frees it (nullopt); false for an unknown module.
  bool FixState(const std::string& sn, std::optional<std::int32_t> code);
  // A scripted reply for the requests that match pattern (PATH[?NAME=VALUE&...]: the path starts
  // with PATH, the query holds those items); nullopt removes it, "" with nullopt removes them all.
  void ScriptReply(const std::string& pattern, std::optional<HttpResponse> response);

  HttpResponse AnswerAccount(const HttpRequest& request);
  HttpResponse AnswerRelayList(const HttpRequest& request);

 private:
  struct Principal {
    enum Kind { Group, Service, Module } kind;
    std::string key;  // group name or module serial number
  };
  struct ModuleRecord {
    std::string password;
    std::optional<std::int32_t> fixedState;
    std::int32_t liveState = 0;
    std::int32_t relayId = 0;  // 0: none
  };
  struct GroupRecord {
    GroupAccount account;
    std::string config;
  };

  // Callers hold mutex_.
  std::optional<HttpResponse> Scripted(const HttpRequest& request) const;
  std::string NewSid(Principal principal);
  const Principal* FindSid(const HttpRequest& request) const;
  std::int32_t StateOf(const std::string& sn) const;
  HttpResponse Loguser(const HttpRequest& request);
  HttpResponse Group(const HttpRequest& request);
  HttpResponse EditPass(GroupRecord& group, const std::string& body);
  HttpResponse ModuleStates(const std::string& body) const;
  HttpResponse ModuleLogin(const HttpRequest& request);
  HttpResponse ModuleState(const HttpRequest& request) const;
  HttpResponse ChangeRelay(const HttpRequest& request);

  CloudOptions options_;
  const std::string host_;
  std::unique_ptr<HttpServer> account_;
  std::unique_ptr<HttpServer> relayList_;

  mutable std::mutex mutex_;
  std::map<std::string, GroupRecord> groups_;
  std::map<std::string, ModuleRecord> modules_;
  std::vector<RelayEntry> relays_;
  std::map<std::string, Principal> sids_;
  std::vector<std::string> sidOrder_;  // oldest first, so a long run forgets old logins
  std::vector<std::pair<std::string, HttpResponse>> scripted_;
  std::mt19937_64 random_;
};

}  // namespace murvik::sim
