#pragma once
// Command line and configuration file of murvik-sim.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud_options.h"
#include "packets.h"

namespace murvik::sim {

// INFO_ACK lines kFirstInfoLine.. kFirstInfoLine + kInfoLines - 1 are settable.
constexpr int kFirstInfoLine = 52;
constexpr std::size_t kInfoLines = 8;
// The longest delay of a probe's reply.
constexpr std::uint32_t kMaxReplyDelayMs = 60000;

// How a module answers a correct REG_RESPONSE when told to refuse.
struct Refusal {
  bool plainNak = false;     // a NAK instead of NAK_EX
  std::uint16_t reason = 0;  // NAK_EX reason
};

struct ModuleConfig {
  std::string sn;
  std::string password;
  std::string devType = "DLXK2-4G";
  std::string devSubType = "N2W";
  std::uint16_t firmware = 31;  // tenths
  std::uint8_t features = 1;
  std::optional<std::uint32_t> id;  // default 1000 + index
  std::optional<Refusal> refuse;
  bool online = true;
  // What sits on COM1..COM3: "echo", "null", "pty", "ppi" or "ppi:ADDR" (a PPI station at 2 or
  // ADDR), or "none" (the port ignores its packets).
  std::array<std::string, 3> com = {"null", "null", "null"};
  ConfigAckForm comAck = ConfigAckForm::New;
  // The Ethernet port: "none" (its packets are ignored), "null" (answers the configuration,
  // swallows frames) or "tap:NAME" (a TAP interface made at start).
  std::string eth = "none";
  std::optional<Mac> mac;  // unset: 02:00 followed by the IOServer id
  // SET_IP and GET_PORT_INFO requests left unanswered before the port answers again.
  std::uint32_t ignoreSetIp = 0;
  std::uint32_t ignorePortInfo = 0;
  std::optional<std::int32_t> cloudState;  // the state code the web services report; unset: live
  // Lines 52..59 of INFO_ACK: port roles, WAN, LAN1, LAN2 links, Wi-Fi state and signal, cellular
  // signal, uplink (4G). An empty text sends an empty line.
  std::array<std::string, kInfoLines> info = {"0", "1", "1", "0", "1", "76", "23", "4"};
  // The debug probes' replies: ECHO_ACK (from the server) and PING_ACK.
  std::uint32_t echoDelayMs = 0, echoDrop = 0;
  std::uint32_t pingDelayMs = 0, pingDrop = 0;
};

struct Options {
  std::string bind = "127.0.0.1";
  std::uint16_t loginPort = 7250;
  std::optional<std::uint16_t> relayPort;  // no relay unless set
  std::optional<std::string> redirectText;
  std::uint64_t seed = 1;
  double dropPct = 0;
  double dupPct = 0;
  std::string recordPath;
  std::uint32_t sessionTimeoutS = 30;
  std::vector<ModuleConfig> modules;
  CloudOptions cloud;
};

enum class ParseResult { Run, Help, Error };

// Reads --config first, then lets the other flags override it. Module ids left unset become
// 1000 + index.
ParseResult ParseCommandLine(int argc, char** argv, Options& out, std::string& error);
// Parses one --module value ("sn=..,password=..,...").
bool ParseModuleSpec(const std::string& spec, ModuleConfig& out, std::string& error);
// One settable INFO_ACK line's text: escapes as in devtype, at most 32 ASCII characters, no LF or
// NUL (they would end the line or the text early).
bool ParseInfoValue(const std::string& raw, std::string& out, std::string& error);
// "LINE=VALUE" with LINE 52..59; VALUE as above, empty for an empty line.
bool ParseInfoItem(const std::string& item, std::size_t& index, std::string& value, std::string& error);
const char* UsageText();

}  // namespace murvik::sim
