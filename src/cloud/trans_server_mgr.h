#pragma once
// The relay list service of a module's login server (plain HTTP on port 7080): the relays
// offered, a module's state and current relay, and the move to another relay.
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/http_client.h"
#include "config/record_items.h"

namespace murvik {

class TTransServerMgr : public ZnWinHTTP {
 public:
  TTransServerMgr() : ZnWinHTTP("DlxHTTP", false) {}

  // Appends the relays offered by host to list; 0 or -1.
  int GetServerList(const std::string& host, std::vector<TransServerItem>& list);
  // The module's state code and current relay id (0 for none); both set only on success.
  int QueryRelayState(const std::string& host, const std::string& sn, const std::string& password,
                      std::int32_t& relayId, std::int32_t& state);
  // Moves an idle module to relayId; refusals go to the error box.
  int SetRelay(const std::string& host, const std::string& sn, const std::string& password, std::int32_t relayId);

 private:
  // The module login: its reply lines, or the HTTP result when it was not 200.
  int ModuleLogin(const std::string& host, const std::string& sn, const std::string& password,
                  std::vector<std::string>& lines);
};

}  // namespace murvik
