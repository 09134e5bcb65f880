#pragma once
// Settings of the simulated web services: the account service (HTTPS) and the relay list
// service of the login server (plain HTTP).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murvik::sim {

struct GroupAccount {
  std::string name;
  std::string password;
  std::string type = "GROUP";  // TYPE= of the login reply
  std::string pri = "3";       // PRI= of the login reply
};

struct RelayEntry {
  std::int32_t id = 0;
  std::string title;
  std::string note;
  std::string address;
};

struct CloudOptions {
  std::optional<std::uint16_t> accountPort;  // the account service; needs the TLS files
  std::string tlsCert;
  std::string tlsKey;
  std::optional<std::uint16_t> relayListPort;
  std::vector<GroupAccount> groups;
  std::vector<RelayEntry> relays;  // empty: the simulator's relay, when it runs one

  bool AnyService() const { return accountPort || relayListPort; }
};

// One of the web service flags (flag and its value); false with error for a bad value. `handled`
// tells whether the flag was one of these.
bool ParseCloudArgument(const std::string& flag, const std::string& value, CloudOptions& out, bool& handled,
                        std::string& error);
// Checks what only the whole set can tell (the account service needs its certificate and key).
bool CheckCloudOptions(const CloudOptions& options, std::string& error);
const char* CloudUsageText();

}  // namespace murvik::sim
