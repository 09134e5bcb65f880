/*
 * Builds the simulator's Options from the command line and optional JSON files. ParseCommandLine
 * reads every --config file first and applies the flags afterwards, so a flag overrides the file
 * whatever their order. Module settings from both sources go through SetModuleField as key and
 * text value, and CheckModule then requires an sn; a file module must also name a password key, a
 * --module spec a password item. After the flags, the cloud options are checked, modules get
 * default ids, and repeated serial numbers, ids and TAP names are refused.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "escapes.h"
#include "ethernet_port.h"
#include "numbers.h"
#include "serial_devices.h"

namespace murvik::sim {

namespace {

// Accepts what strtod reads whole within 0..100, e.g. 12.5 or 1e2; strtod skips leading blanks, so
// ' 5' passes too, and NaN fails the range test because every comparison with it is false.
bool ParsePercent(const std::string& text, double& out) {
  // An empty text would parse as 0 with end at its terminator, so it is refused before strtod.
  if (text.empty()) return false;
  // Cleared so that only an ERANGE from this call refuses the text.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // *end must be the terminator, so trailing text such as '5%' or '5 ' fails.
  if (errno != 0 || *end != '\0' || !(v >= 0 && v <= 100)) return false;
  out = v;
  return true;
}

// 'nak' yields a Refusal whose first field is true and reason 0; a number 0..65535 yields first
// field false and that reason.
bool ParseRefusal(const std::string& text, Refusal& out) {
  if (text == "nak") {
    out = Refusal{true, 0};
    return true;
  }
  std::uint64_t v = 0;
  // Any other text must be plain digits: '+3', '0x3' and '3 ' fail.
  if (!ParseUnsigned(text, 0xFFFF, v)) return false;
  out = Refusal{false, static_cast<std::uint16_t>(v)};
  return true;
}

// Printable ASCII 0x20..0x7E only; an empty text passes.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Any byte 0x01..0x7F passes, control characters and DEL included; NUL and bytes above 0x7F do
// not.
bool IsAsciiOrControl(const std::string& s) {
  for (unsigned char c : s)
    if (c == 0 || c > 0x7F) return false;
  return true;
}

// One module field from either source; values arrive as text.
bool SetModuleField(ModuleConfig& m, const std::string& key, const std::string& value, std::string& error) {
  // Scratch for the numeric keys. A field is written only after its value passed, so a refused
  // value leaves m as it was, and error names the key and the allowed range.
  std::uint64_t v = 0;
  if (key == "sn") {
    // An empty sn is refused here, and CheckModule refuses a module that never set one.
    if (value.empty() || value.size() > 31 || !IsAscii(value)) {
      error = "sn must be 1 to 31 printable ASCII characters";
      return false;
    }
    m.sn = value;
  } else if (key == "password") {
    // An empty password passes; only its length and characters are checked.
    if (value.size() > 15 || !IsAscii(value)) {
      error = "password must be at most 15 printable ASCII characters";
      return false;
    }
    m.password = value;
  } else if (key == "devtype" || key == "devsubtype") {
    // Escapes let a test play a module whose texts carry control characters.
    std::string text;
    // The length limit applies after decoding, so '\x41' counts as one character; a bad escape
    // refuses the value.
    if (!DecodeEscapes(value, text) || text.size() > 15 || !IsAsciiOrControl(text)) {
      error = key + " must be at most 15 ASCII characters (escapes \\r \\n \\t \\\\ \\xHH, no NUL)";
      return false;
    }
    (key == "devtype" ? m.devType : m.devSubType) = text;
  } else if (key == "firmware") {
    // In tenths, as InfoText prints it: 31 is V3.1.
    if (!ParseUnsigned(value, 0xFFFF, v)) {
      error = "firmware must be 0..65535 (tenths)";
      return false;
    }
    m.firmware = static_cast<std::uint16_t>(v);
  } else if (key == "features") {
    // A single byte; bit 0 decides whether the module answers QUERY_INFO.
    if (!ParseUnsigned(value, 0xFF, v)) {
      error = "features must be 0..255";
      return false;
    }
    m.features = static_cast<std::uint8_t>(v);
  } else if (key == "id") {
    // Fills the optional id; a module that never sets it gets 1000 plus its index in
    // ParseCommandLine.
    if (!ParseUnsigned(value, 0xFFFFFFFFull, v)) {
      error = "id must be 0..4294967295";
      return false;
    }
    m.id = static_cast<std::uint32_t>(v);
  } else if (key == "refuse") {
    Refusal r;
    // 'none' and an empty value clear a refusal set by an earlier item; refuse=0 sets reason 0,
    // not none.
    if (value == "none" || value.empty()) {
      m.refuse.reset();
    } else if (ParseRefusal(value, r)) {
      m.refuse = r;
    } else {
      error = "refuse must be a NAK_EX reason number or 'nak'";
      return false;
    }
  } else if (key == "online") {
    // A JSON true or false arrives here as '1' or '0' through JsonText, so both forms are
    // accepted.
    if (value != "0" && value != "1") {
      error = "online must be 0 or 1";
      return false;
    }
    m.online = value == "1";
  } else if (key == "com1" || key == "com2" || key == "com3") {
    // IsSerialDeviceKind decides which device texts are valid; 'none' is accepted here besides
    // them.
    if (value != "none" && !IsSerialDeviceKind(value)) {
      error = key + " must be echo, null, pty, ppi, ppi:ADDR (ADDR 0..126) or none";
      return false;
    }
    // The fourth character picks the slot: com1 gives index 0, com3 index 2.
    m.com[static_cast<std::size_t>(key[3] - '1')] = value;
  } else if (key == "comack") {
    // Exactly one of three lowercase words; anything else, 'New' included, is refused.
    if (value == "new")
      m.comAck = ConfigAckForm::New;
    else if (value == "old")
      m.comAck = ConfigAckForm::Old;
    else if (value == "refuse")
      m.comAck = ConfigAckForm::Refuse;
    else {
      error = "comack must be new, old or refuse";
      return false;
    }
  } else if (key == "eth") {
    std::string tap;
    // Only the form is checked here; ParseCommandLine parses the TAP name out again to refuse one
    // interface for two modules.
    if (!ParseEthernetKind(value, tap)) {
      error = "eth must be none, null or tap:NAME (NAME 1 to 15 of A-Z a-z 0-9 _ . -)";
      return false;
    }
    // Kept as the text given, not as the parsed name.
    m.eth = value;
  } else if (key == "mac") {
    Mac mac{};
    // The parsed bytes reach m.mac only when ParseMac accepts the text.
    if (!ParseMac(value, mac)) {
      error = "mac must be six hex byte pairs separated by ':' or '-', unicast and not all zero";
      return false;
    }
    m.mac = mac;
  } else if (key == "ignoresetip" || key == "ignoreportinfo") {
    if (!ParseUnsigned(value, 0xFFFFFFFFull, v)) {
      error = key + " must be a count 0..4294967295";
      return false;
    }
    (key == "ignoresetip" ? m.ignoreSetIp : m.ignorePortInfo) = static_cast<std::uint32_t>(v);
  } else if (key.size() == 6 && key.rfind("info", 0) == 0) {
    // Reached only for six-character keys starting with 'info': 'info53' is rebuilt as '53=value'
    // for ParseInfoItem, 'info5x' gets here too and is refused there, and 'info7' falls to the
    // unknown-key branch.
    std::size_t index = 0;
    std::string text;
    // ParseInfoItem's own message is kept and prefixed with the key.
    if (!ParseInfoItem(key.substr(4) + "=" + value, index, text, error)) {
      error = key + ": " + error;
      return false;
    }
    m.info[index] = text;
  } else if (key == "echodelay" || key == "pingdelay") {
    if (!ParseUnsigned(value, kMaxReplyDelayMs, v)) {
      error = key + " must be milliseconds 0.." + std::to_string(kMaxReplyDelayMs);
      return false;
    }
    (key == "echodelay" ? m.echoDelayMs : m.pingDelayMs) = static_cast<std::uint32_t>(v);
  } else if (key == "echodrop" || key == "pingdrop") {
    if (!ParseUnsigned(value, 0xFFFFFFFFull, v)) {
      error = key + " must be a count 0..4294967295";
      return false;
    }
    (key == "echodrop" ? m.echoDrop : m.pingDrop) = static_cast<std::uint32_t>(v);
  } else if (key == "cloudstate") {
    // 999999999 stays below the int32 maximum, so the cast keeps the value.
    if (!ParseUnsigned(value, 999999999, v)) {
      error = "cloudstate must be a state code 0..999999999";
      return false;
    }
    m.cloudState = static_cast<std::int32_t>(v);
  } else {
    // Keys are case-sensitive: only ParseModuleSpec maps 'SN' to 'sn', so 'Password' ends up here.
    error = "unknown module key '" + key + "'";
    return false;
  }
  return true;
}

// Only the sn is required here; the password requirement lives with each caller, since an empty
// password is a valid value.
bool CheckModule(const ModuleConfig& m, std::string& error) {
  if (m.sn.empty()) {
    error = "module without sn";
    return false;
  }
  return true;
}

// Gives each JSON value the text form SetModuleField expects: strings as they are, booleans as '1'
// or '0', integers in decimal; anything else, such as 2.5, null or an array, becomes its JSON dump
// and then meets the same checks as any text, so 2.5 fails where an integer is due.
std::string JsonText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  return v.dump();
}

// Only the keys named below are read; any other top-level key is ignored. A key that is absent
// keeps the value o already holds, so defaults and earlier --config files survive.
bool LoadConfig(const std::string& path, Options& o, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  // Parses without exceptions: a syntax error yields a discarded value, reported like a top level
  // that is not an object.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = path + ": not a JSON object";
    return false;
  }
  // Range-checked reader of unsigned integers: an absent key returns true and leaves out alone,
  // while a negative, fractional or string value, or one above max, fails with a message naming
  // the key.
  auto number = [&](const char* key, std::uint64_t max, std::uint64_t& out) {
    if (!j.contains(key)) return true;
    if (!j[key].is_number_unsigned() || j[key].get<std::uint64_t>() > max) {
      error = path + ": " + key + " must be a number up to " + std::to_string(max);
      return false;
    }
    out = j[key].get<std::uint64_t>();
    return true;
  };
  // v starts from the current port, so an absent key leaves it unchanged after the round trip
  // through the lambda.
  std::uint64_t v = o.loginPort;
  if (!number("login_port", 65535, v)) return false;
  o.loginPort = static_cast<std::uint16_t>(v);
  // relay_port is assigned only when the key is present; without it o.relayPort keeps whatever
  // state it had.
  if (j.contains("relay_port")) {
    if (!number("relay_port", 65535, v)) return false;
    o.relayPort = static_cast<std::uint16_t>(v);
  }
  // The seed may use the whole 64-bit range.
  v = o.seed;
  if (!number("seed", UINT64_MAX, v)) return false;
  o.seed = v;
  // Up to 86400 seconds; this reader sets no lower bound.
  v = o.sessionTimeoutS;
  if (!number("session_timeout", 86400, v)) return false;
  o.sessionTimeoutS = static_cast<std::uint32_t>(v);
  // drop and dup must be JSON numbers and then pass through JsonText into ParsePercent for the
  // 0..100 range: 12.5 becomes '12.5' and passes, while the string "10" is refused by the type
  // test.
  for (const char* key : {"drop", "dup"}) {
    if (!j.contains(key)) continue;
    double pct = 0;
    if (!j[key].is_number() || !ParsePercent(JsonText(j[key]), pct)) {
      error = path + ": " + key + " must be a percentage 0..100";
      return false;
    }
    (std::string(key) == "drop" ? o.dropPct : o.dupPct) = pct;
  }
  // Each of these, when present, must be a JSON string and replaces the earlier value whole; an
  // empty string is stored as given.
  for (const char* key : {"bind", "redirect_text", "record"}) {
    if (!j.contains(key)) continue;
    if (!j[key].is_string()) {
      error = path + ": " + key + " must be a string";
      return false;
    }
    std::string s = j[key].get<std::string>();
    if (std::string(key) == "bind")
      o.bind = s;
    else if (std::string(key) == "redirect_text")
      o.redirectText = s;
    else
      o.recordPath = s;
  }
  // modules may be absent; when present it must be an array, and an empty one adds nothing.
  if (j.contains("modules")) {
    if (!j["modules"].is_array()) {
      error = path + ": modules must be an array";
      return false;
    }
    for (const auto& jm : j["modules"]) {
      if (!jm.is_object()) {
        error = path + ": each module must be an object";
        return false;
      }
      // The key must exist, but its value may be an empty string.
      if (!jm.contains("password")) {
        error = path + ": module needs a password";
        return false;
      }
      // A fresh config per entry, so no field carries over from one file module to the next.
      ModuleConfig m;
      // Every member, whatever its JSON type, goes through JsonText and the same text checks as a
      // --module item.
      for (const auto& [key, value] : jm.items()) {
        if (!SetModuleField(m, key, JsonText(value), error)) {
          error = path + ": " + error;
          return false;
        }
      }
      // Runs after all members, so the sn may come at any position in the object.
      if (!CheckModule(m, error)) {
        error = path + ": " + error;
        return false;
      }
      // File modules are appended after those of an earlier --config; a later --module with the
      // same sn replaces one, and repeats within the files are refused after all flags.
      o.modules.push_back(m);
    }
  }
  return true;
}

}  // namespace

// Decodes escapes, then allows up to 32 characters of 0x01..0x7F with no LF, since an LF would
// split one numbered INFO_ACK line into two; an empty value passes and sends an empty line.
bool ParseInfoValue(const std::string& raw, std::string& out, std::string& error) {
  std::string text;
  if (!DecodeEscapes(raw, text) || text.size() > 32 || !IsAsciiOrControl(text) ||
      text.find('\n') != std::string::npos) {
    error = "an information line must be at most 32 ASCII characters (escapes \\r \\t \\\\ \\xHH, no LF or NUL)";
    return false;
  }
  out = std::move(text);
  return true;
}

// Splits at the first '=', so the value may itself hold '='. The line number is read with a loose
// cap of 1000 and must then fall within kFirstInfoLine..kFirstInfoLine + kInfoLines - 1; the index
// is its offset from kFirstInfoLine, so the first settable line gets 0. On any failure index and
// value are left unchanged, and an item such as '57=' gives an empty value.
bool ParseInfoItem(const std::string& item, std::size_t& index, std::string& value, std::string& error) {
  const auto eq = item.find('=');
  std::uint64_t line = 0;
  if (eq == std::string::npos || !ParseUnsigned(std::string_view(item).substr(0, eq), 1000, line) ||
      line < kFirstInfoLine || line >= kFirstInfoLine + kInfoLines) {
    error = "the INFO_ACK lines to set are " + std::to_string(kFirstInfoLine) + ".." +
            std::to_string(kFirstInfoLine + kInfoLines - 1) + " (got '" + item + "')";
    return false;
  }
  // The value is checked only after the line number passed, so a bad number is reported first.
  if (!ParseInfoValue(item.substr(eq + 1), value, error)) return false;
  index = static_cast<std::size_t>(line - kFirstInfoLine);
  return true;
}

// Items are split on every comma, so no value can contain one; a later item for the same key
// overrides an earlier one, and out is written only once the whole spec has passed.
bool ParseModuleSpec(const std::string& spec, ModuleConfig& out, std::string& error) {
  ModuleConfig m;
  std::stringstream ss(spec);
  std::string item;
  bool havePassword = false;
  // An empty item, as in 'a=1,,b=2', has no '=' and fails the spec.
  while (std::getline(ss, item, ',')) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      error = "module item '" + item + "' is not key=value";
      return false;
    }
    std::string key = item.substr(0, eq);
    // Only the spec form accepts 'SN' for 'sn'.
    if (key == "SN") key = "sn";
    if (!SetModuleField(m, key, item.substr(eq + 1), error)) return false;
    // 'password=' with nothing after it still counts as given.
    if (key == "password") havePassword = true;
  }
  if (!havePassword) {
    error = "module needs a password";
    return false;
  }
  if (!CheckModule(m, error)) return false;
  out = m;
  return true;
}

// Two passes over the arguments. The first only looks for help and loads each --config in order,
// later files overriding earlier ones; the second applies every flag in order, so the flags win
// over the files and the last repetition of a flag wins.
ParseResult ParseCommandLine(int argc, char** argv, Options& out, std::string& error) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Help returns at once, but a --config placed before it has already been loaded and can still
    // fail first.
    if (args[i] == "--help" || args[i] == "-h") return ParseResult::Help;
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) {
        error = "--config needs a file";
        return ParseResult::Error;
      }
      // LoadConfig writes into o, which the flags of the second pass then overwrite.
      if (!LoadConfig(args[i + 1], o, error)) return ParseResult::Error;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every argument takes a value, so a lone last argument, even a known flag, is an error here.
    if (i + 1 >= args.size()) {
      error = "unknown argument or missing value: " + a;
      return ParseResult::Error;
    }
    const std::string& v = args[++i];
    std::uint64_t n = 0;
    // Builds the error from the flag, the rule and the value given, e.g. "--seed needs a number
    // (got 'x')".
    auto bad = [&](const std::string& what) {
      error = a + " " + what + " (got '" + v + "')";
      return ParseResult::Error;
    };
    if (a == "--config") {
      // already read
    } else if (a == "--bind") {
      o.bind = v;
    } else if (a == "--login-port") {
      if (!ParseUnsigned(v, 65535, n)) return bad("needs a port 0..65535");
      o.loginPort = static_cast<std::uint16_t>(n);
    } else if (a == "--relay-port") {
      if (!ParseUnsigned(v, 65535, n)) return bad("needs a port 0..65535");
      o.relayPort = static_cast<std::uint16_t>(n);
    } else if (a == "--redirect-text") {
      o.redirectText = v;
    } else if (a == "--module") {
      ModuleConfig m;
      if (!ParseModuleSpec(v, m, error)) {
        error = "--module " + v + ": " + error;
        return ParseResult::Error;
      }
      // A --module whose sn is already present, from a file or an earlier flag, replaces that
      // entry in place, keeping its position and with it its default id.
      bool replaced = false;
      for (auto& existing : o.modules) {
        if (existing.sn == m.sn) {
          existing = m;
          replaced = true;
        }
      }
      // Otherwise the new module is appended after every module seen so far.
      if (!replaced) o.modules.push_back(m);
    } else if (a == "--seed") {
      // Decimal digits only, over the whole 64-bit range.
      if (!ParseUnsigned(v, UINT64_MAX, n)) return bad("needs a number");
      o.seed = n;
    } else if (a == "--drop") {
      if (!ParsePercent(v, o.dropPct)) return bad("needs a percentage 0..100");
    } else if (a == "--dup") {
      if (!ParsePercent(v, o.dupPct)) return bad("needs a percentage 0..100");
    } else if (a == "--record") {
      o.recordPath = v;
    } else if (a == "--session-timeout") {
      // Zero is refused here, so the flag cannot set a timeout of 0 seconds.
      if (!ParseUnsigned(v, 86400, n) || n == 0) return bad("needs seconds 1..86400");
      o.sessionTimeoutS = static_cast<std::uint32_t>(n);
    } else {
      // Any other flag goes to the cloud parser: handled false means it did not know the flag, and
      // a false return means it knew the flag but refused the value.
      bool handled = false;
      if (!ParseCloudArgument(a, v, o.cloud, handled, error)) return ParseResult::Error;
      if (!handled) {
        error = "unknown argument: " + a;
        return ParseResult::Error;
      }
    }
  }
  // Runs once after all flags, so the cloud settings are checked together.
  if (!CheckCloudOptions(o.cloud, error)) return ParseResult::Error;
  std::set<std::string> sns;
  std::set<std::uint32_t> ids;
  std::set<std::string> taps;
  // In final list order: a repeated sn, then id, then TAP name, each refused at its first repeat.
  for (std::size_t i = 0; i < o.modules.size(); ++i) {
    auto& m = o.modules[i];
    if (!sns.insert(m.sn).second) {
      error = "module " + m.sn + " configured twice";
      return ParseResult::Error;
    }
    // Default ids use the module's final index: the second module without an id gets 1001, which
    // clashes with another module given id=1001 explicitly.
    if (!m.id) m.id = 1000 + static_cast<std::uint32_t>(i);
    // Explicit and default ids are checked against the same set, so the clash is reported
    // whichever of the two modules comes first.
    if (!ids.insert(*m.id).second) {
      error = "module id " + std::to_string(*m.id) + " used twice";
      return ParseResult::Error;
    }
    // Two attachments to one interface would fail at start; say why here instead.
    std::string tap;
    if (ParseEthernetKind(m.eth, tap) && !tap.empty() && !taps.insert(tap).second) {
      error = "TAP interface " + tap + " given to two modules";
      return ParseResult::Error;
    }
  }
  // out is written only here, so an error leaves the caller's Options untouched.
  out = o;
  return ParseResult::Run;
}

// Returns one static string; main prints it together with the cloud services' usage for --help.
const char* UsageText() {
  return "usage: murvik-sim [options]\n"
         "Simulates the far side of the tunnel: a login server, an optional relay and the\n"
         "modules behind them, on UDP. Prints 'READY login=<port> relay=<port or 0>' once\n"
         "every socket listens, then reads commands on standard input. Stops on SIGTERM,\n"
         "SIGINT or the 'quit' command (not at the end of standard input).\n"
         "\n"
         "options:\n"
         "  --bind ADDR            IPv4 address to listen on (default 127.0.0.1)\n"
         "  --login-port N         login server port (default 7250; 0 picks a free one)\n"
         "  --relay-port N         run a relay on port N (0 picks a free one); the login\n"
         "                         server then answers a good REG_RESPONSE with REDIRECT\n"
         "  --redirect-text TEXT   target text of REDIRECT (default 127.0.0.1:<relay port>)\n"
         "  --module SPEC          add a module; SPEC is key=value items separated by commas:\n"
         "                           sn=SN              serial number (required)\n"
         "                           password=PWD       password, at most 15 characters (required)\n"
         "                           devtype=TEXT       default DLXK2-4G\n"
         "                           devsubtype=TEXT    default N2W; both take the escapes \\r \\n \\t\n"
         "                                              \\\\ \\xHH for a module with odd texts.\n"
         "                                              The PC reads the optional hardware from\n"
         "                                              them: a DevType beginning DLXK2 is a K2,\n"
         "                                              whose DevSubType letters name it (N first\n"
         "                                              Ethernet port, 2 second port, W Wi-Fi,\n"
         "                                              any of L Y X Q cellular), e.g.\n"
         "                                              devsubtype=N (one port), N2WL (all); one\n"
         "                                              beginning DLXK5 is a K5, which always has\n"
         "                                              both ports and whose DevType letters give\n"
         "                                              W Wi-Fi and L Y X Q cellular (DLXK5\n"
         "                                              itself holds L and X)\n"
         "                           firmware=N         version in tenths, default 31 (V3.1)\n"
         "                           features=N         PARAM_ACK feature bits, default 1; with bit 0\n"
         "                                              clear QUERY_INFO gets no answer\n"
         "                           info52=V .. info59=V\n"
         "                                              lines 52 to 59 of the INFO_ACK text (port\n"
         "                                              roles, WAN/NET1, LAN1/NET2, LAN2 linked,\n"
         "                                              Wi-Fi state, Wi-Fi signal, cellular\n"
         "                                              signal, uplink); defaults 0 1 1 0 1 76 23 4.\n"
         "                                              V is sent as given (at most 32 characters,\n"
         "                                              escapes as devtype, no LF); empty sends an\n"
         "                                              empty line: info54=. Lines 0..51 are filler\n"
         "                                              (SN, DevType, DevSubType, firmware, itemN=0)\n"
         "                           echodelay=MS, pingdelay=MS\n"
         "                                              ECHO_ACK (the server's) / PING_ACK waits MS\n"
         "                                              (0..60000, default 0) before it is sent\n"
         "                           echodrop=N, pingdrop=N\n"
         "                                              the first N ECHO / PING get no answer\n"
         "                                              (default 0); see the echo and ping commands\n"
         "                           id=N               IOServer id, default 1000 + module index\n"
         "                           refuse=R           answer a good REG_RESPONSE with NAK_EX\n"
         "                                              reason R (1, 3, 11, 15, ...) or 'nak'\n"
         "                           online=0|1         start offline (default 1)\n"
         "                           com1=K, com2=K, com3=K\n"
         "                                              what sits on that serial port:\n"
         "                                              echo  returns every data byte to the PC\n"
         "                                              null  swallows them (default)\n"
         "                                              pty   a pseudo-terminal: prints\n"
         "                                                    'PTY COM<n> <slave path>' before\n"
         "                                                    READY (modules in order); the PC's\n"
         "                                                    bytes are written to it, what a\n"
         "                                                    program writes to the slave goes\n"
         "                                                    to the PC\n"
         "                                              ppi   a PPI station (S7-200 slave) at\n"
         "                                                    address 2; ppi:ADDR puts it at\n"
         "                                                    ADDR (0..126). It answers SD1 FDL\n"
         "                                                    status (10 DA SA 49 ..) with\n"
         "                                                    10 SA DA 00 .., an SD2 request\n"
         "                                                    with E5, and the next SD1 poll\n"
         "                                                    (FC 5C/7C/6C) with the SD2 response\n"
         "                                                    (ROSCTR 3 to a job, 7 to user data,\n"
         "                                                    the request's PDU reference), or\n"
         "                                                    E5 when none waits. Frames for other\n"
         "                                                    addresses, too short, badly framed\n"
         "                                                    or with a wrong FCS get no answer\n"
         "                                                    and are counted under the port's\n"
         "                                                    \"device\" stats. Each COM_DATA is\n"
         "                                                    one burst: frames are not joined\n"
         "                                                    across datagrams. With PlcType 2 in\n"
         "                                                    COM_CONFIG the module polls for the\n"
         "                                                    response of a ROSCTR 1 or 7 request\n"
         "                                                    itself and sends it unasked, in a\n"
         "                                                    COM_DATA of its own after the E5's\n"
         "                                                    (what the PC's assistance expects)\n"
         "                                              none  the port ignores its packets\n"
         "                           comack=new|old|refuse\n"
         "                                              COM_CONFIG_ACK form: new (length 4,\n"
         "                                              status 0; default), old (length 2),\n"
         "                                              refuse (status 5)\n"
         "                         A serial port ignores data until the PC's COM_CONFIG is\n"
         "                         accepted; in download mode (TransMode 1) it acknowledges\n"
         "                         every COM_DATA and delivers a back-to-back repeat once.\n"
         "                           eth=none|null|tap:NAME\n"
         "                                              the Ethernet port: none ignores its\n"
         "                                              packets (default); null answers\n"
         "                                              NET_CONFIG and swallows frames;\n"
         "                                              tap:NAME makes the TAP interface NAME\n"
         "                                              (needs CAP_NET_ADMIN), brings it up\n"
         "                                              without an address and prints\n"
         "                                              'ETH <SN> tap=<NAME> mac=<MAC>' before\n"
         "                                              READY. Frames (14..1514 bytes) of the\n"
         "                                              PC's NET_DATA are written into it; what\n"
         "                                              the interface sends goes to the PC as\n"
         "                                              NET_DATA with its CRC-32 frame check\n"
         "                                              sequence, while a PC session is attached\n"
         "                                              and the module is online (else counted\n"
         "                                              as tx_no_session). The\n"
         "                                              interface may be moved into another\n"
         "                                              namespace (ip link set NAME netns NS)\n"
         "                                              while the simulator runs\n"
         "                           mac=00:1A:2B:3C:4D:5E\n"
         "                                              the Ethernet port's MAC, given in the\n"
         "                                              GET_PORT_INFO answer; default 02:00\n"
         "                                              and the IOServer id (id 1000:\n"
         "                                              02:00:00:00:03:E8)\n"
         "                           ignoresetip=N, ignoreportinfo=N\n"
         "                                              leave the first N SET_IP / GET_PORT_INFO\n"
         "                                              unanswered (default 0)\n"
         "                           cloudstate=N       the state code the web services report\n"
         "                                              (default: from the module's sessions)\n"
         "  --config FILE          JSON configuration; the flags above override it:\n"
         "                           {\"login_port\":7250,\"relay_port\":7251,\"redirect_text\":\"..\",\n"
         "                            \"bind\":\"..\",\"seed\":1,\"drop\":0,\"dup\":0,\"record\":\"..\",\n"
         "                            \"modules\":[{\"sn\":\"12345678901\",\"password\":\"secret\",...}]}\n"
         "  --seed N               seed of the fault injection (default 1)\n"
         "  --drop PCT             drop PCT percent of the datagrams the simulator sends\n"
         "  --dup PCT              send PCT percent of them twice\n"
         "  --record FILE          write every datagram received and sent as a JSON line\n"
         "                         (t_ms: milliseconds since the start, monotonic);\n"
         "                         ECHO, ECHO_ACK, PING, PING_ACK, QUERY_INFO and INFO_ACK lines\n"
         "                         add wall_ms (Unix time in ms, the clock the PC stamps its\n"
         "                         probes with); a probe whose reply was held back carries\n"
         "                         reply_delay_ms, the reply's tx line delayed_ms; one whose\n"
         "                         reply was dropped carries reply_dropped and a note;\n"
         "                         a COM_DATA line carries baud, bits, parity and stop,\n"
         "                         a NET_DATA line frame_size, ethertype and port_field,\n"
         "                         a SET_IP line ip, mask, ipmin and ipmax; lines with\n"
         "                         \"dir\":\"tap\" note frames the TAP interface gave that\n"
         "                         were not sent (no session, offline, oversized) and a\n"
         "                         reader that stopped\n"
         "  --session-timeout S    seconds of silence that end a PC session (default 30)\n"
         "  --help                 this text\n"
         "\n"
         "commands on standard input (answered 'OK <command>' or 'ERR <why>'):\n"
         "  offline SN             module goes offline: IOSERVER_LOST to its PC sessions,\n"
         "                         QUERY_IOSERVER then finds nothing\n"
         "  online SN              module comes back\n"
         "  lost SN                one IOSERVER_LOST to its PC sessions, module stays online\n"
         "  nak SN                 NAK to its PC sessions (ends them)\n"
         "  nakex SN REASON        NAK_EX with REASON to its PC sessions (ends them)\n"
         "  mute SN / unmute SN    module stops / resumes answering PING\n"
         "  echo SN delay MS       the server's ECHO_ACK to the module's PC sessions waits MS\n"
         "                         (0..60000; 0 answers at once); later ones keep their order\n"
         "  echo SN drop N         the next N ECHO get no answer (0 ends a drop in progress)\n"
         "  ping SN delay MS       the module's PING_ACK waits MS, as for echo\n"
         "  ping SN drop N         the next N PING get no answer. PING is also the PC's\n"
         "                         keep-alive: 10 unanswered in a row drop its link to the\n"
         "                         module, so a drop is always a count (mute drops all)\n"
         "                         Delayed replies go out from the loop's timers (at most 10000\n"
         "                         wait at once; more are dropped); the stats line shows each\n"
         "                         module's settings and counts under modules[].echo and .ping\n"
         "  info SN LINE=VALUE...  sets INFO_ACK lines (LINE 52..59, VALUE as info52=..; empty\n"
         "                         for an empty line), e.g. info 12345678901 53=0 57= 59=6;\n"
         "                         a bad item changes nothing. stats shows modules[].info\n"
         "  ignore SN setip|portinfo N\n"
         "                         the module's Ethernet port leaves the next N SET_IP or\n"
         "                         GET_PORT_INFO unanswered (0 answers again)\n"
         "  send SN PORT HEX       bytes (hex, e.g. 0102ff) from the module's serial port\n"
         "                         PORT (1..3 or COM1..COM3) to the PC, once the PC has\n"
         "                         configured it; download mode retransmits each frame every\n"
         "                         second until acknowledged, at most 10 sends\n"
         "  stats                  one JSON line of counters, with per-port counters and the\n"
         "                         line settings of the last frame under modules[].ports\n"
         "                         and the Ethernet port's under modules[].eth\n"
         "  quit                   stop\n"
         "\n"
         "examples:\n"
         "  murvik-sim --module sn=12345678901,password=secret\n"
         "  murvik-sim --login-port 0 --relay-port 0 --module sn=12345678901,password=secret \\\n"
         "             --module sn=12345678902,password=other,firmware=29 --record /tmp/sim.jsonl\n"
         "  murvik-sim --config sim.json --drop 10 --seed 7\n";
}

}  // namespace murvik::sim
