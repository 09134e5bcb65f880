/*
 * Turns the web service flags into CloudOptions and supplies their help text. ParseCloudArgument
 * takes one flag and its value at a time and clears handled for flags that are not its own, so the
 * caller can try other parsers. The values of --group and --relay-entry are split into key=value
 * items and checked item by item, by ParseGroup or ParseRelayEntry, before anything is stored.
 * CheckCloudOptions runs once all flags are read, for the rule that needs the whole set.
 */
#include "cloud_options.h"

#include <sstream>

#include "numbers.h"

namespace murvik::sim {

namespace {

// Printable text without the characters that end a reply line or a list item.
bool IsLineText(const std::string& s, bool allowComma) {
  // Bytes from 0x80 up pass, so UTF-8 text is accepted; commas matter because the relay list reply
  // joins id, title, note and address with commas.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || (!allowComma && c == ',')) return false;
  return true;
}

// "key=value,key=value" into pairs; false with error on an item without '='.
bool SplitSpec(const std::string& spec, std::vector<std::pair<std::string, std::string>>& out, std::string& error) {
  // Only the first '=' splits an item, so 'password=a=b' gives the value 'a=b'. An empty item,
  // such as the middle of 'a=1,,b=2', has no '=' and fails, while an empty spec gives no items.
  std::stringstream ss(spec);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      error = "item '" + item + "' is not key=value";
      return false;
    }
    out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
  }
  return true;
}

bool ParseGroup(const std::string& spec, GroupAccount& out, std::string& error) {
  std::vector<std::pair<std::string, std::string>> items;
  if (!SplitSpec(spec, items, error)) return false;
  // Built in a local and copied to out only on success, so a failed parse leaves out unchanged. A
  // repeated key keeps its last value, and unset type and pri keep the defaults of GroupAccount.
  GroupAccount g;
  for (const auto& [key, value] : items) {
    if (!IsLineText(value, false)) {
      error = key + " must be printable text without commas";
      return false;
    }
    if (key == "name")
      g.name = value;
    else if (key == "password")
      g.password = value;
    else if (key == "type")
      g.type = value;
    else if (key == "pri")
      g.pri = value;
    else {
      error = "unknown group key '" + key + "'";
      return false;
    }
  }
  // An empty value such as 'password=' leaves the field empty and fails here.
  if (g.name.empty() || g.password.empty()) {
    error = "a group needs a name and a password";
    return false;
  }
  out = g;
  return true;
}

bool ParseRelayEntry(const std::string& spec, RelayEntry& out, std::string& error) {
  std::vector<std::pair<std::string, std::string>> items;
  if (!SplitSpec(spec, items, error)) return false;
  // Same pattern as ParseGroup: out changes only on success and a later key overrides an earlier
  // one. Title, note and address may be empty, but id must be given.
  RelayEntry r;
  bool haveId = false;
  for (const auto& [key, value] : items) {
    if (!IsLineText(value, false)) {
      error = key + " must be printable text without commas";
      return false;
    }
    if (key == "id") {
      std::uint64_t id = 0;
      // The services say 0 and 999 for "no relay".
      if (!ParseUnsigned(value, 999999999, id) || id == 0 || id == 999) {
        error = "id must be a number 1..999999999 other than 999 (0 and 999 mean no relay)";
        return false;
      }
      // The limit 999999999 fits in int32_t, so the cast keeps the value.
      r.id = static_cast<std::int32_t>(id);
      haveId = true;
    } else if (key == "title") {
      r.title = value;
    } else if (key == "note") {
      r.note = value;
    } else if (key == "address") {
      r.address = value;
    } else {
      error = "unknown relay key '" + key + "'";
      return false;
    }
  }
  if (!haveId) {
    error = "a relay entry needs an id";
    return false;
  }
  out = r;
  return true;
}

}  // namespace

bool ParseCloudArgument(const std::string& flag, const std::string& value, CloudOptions& out, bool& handled,
                        std::string& error) {
  // handled starts true and only the final else clears it, so a false return always means a bad
  // value of a known flag.
  handled = true;
  if (flag == "--account-port" || flag == "--relay-list-port") {
    std::uint64_t port = 0;
    if (!ParseUnsigned(value, 65535, port)) {
      error = flag + " needs a port 0..65535 (got '" + value + "')";
      return false;
    }
    (flag == "--account-port" ? out.accountPort : out.relayListPort) = static_cast<std::uint16_t>(port);
  } else if (flag == "--tls-cert") {
    out.tlsCert = value;
  } else if (flag == "--tls-key") {
    out.tlsKey = value;
  } else if (flag == "--group") {
    GroupAccount g;
    if (!ParseGroup(value, g, error)) {
      error = "--group " + value + ": " + error;
      return false;
    }
    // A group whose name is already present replaces the earlier entry in place, so the last
    // --group for a name wins; relay entries are appended even when an id repeats.
    for (auto& existing : out.groups)
      if (existing.name == g.name) {
        existing = g;
        return true;
      }
    out.groups.push_back(g);
  } else if (flag == "--relay-entry") {
    RelayEntry r;
    if (!ParseRelayEntry(value, r, error)) {
      error = "--relay-entry " + value + ": " + error;
      return false;
    }
    out.relays.push_back(r);
  } else {
    handled = false;
  }
  return true;
}

bool CheckCloudOptions(const CloudOptions& o, std::string& error) {
  // accountPort is tested for having a value, so --account-port 0 still needs both TLS files.
  if (o.accountPort && (o.tlsCert.empty() || o.tlsKey.empty())) {
    error = "--account-port needs --tls-cert and --tls-key (the account service speaks HTTPS only)";
    return false;
  }
  return true;
}

// The text states the rules enforced above: relay ids other than 0 and 999, a group name and
// password, and the TLS files for the account service.
const char* CloudUsageText() {
  return "\n"
         "web services (off unless their port is given):\n"
         "  --account-port N       the account service over HTTPS on N (clients reach port 443):\n"
         "                         POST /loguser; /group?SID=..&OP=SetTransCfg (stores the\n"
         "                         body), OP=GetTransCfg (answers it), OP=EditPass (JSON),\n"
         "                         OP=DevByDLX (the state of each module asked about)\n"
         "  --tls-cert FILE        its certificate chain (PEM)\n"
         "  --tls-key FILE         its private key (PEM)\n"
         "  --group SPEC           a group account: name=G,password=P[,type=GROUP][,pri=3];\n"
         "                         type and pri are what its login reply says\n"
         "  --relay-list-port N    the login server's relay list service over HTTP on N\n"
         "                         (clients reach port 7080): GET /serverlist?TYPE=TRANS,\n"
         "                         POST /exlog (module login), /exdata?SID=..&OP=I (module\n"
         "                         state and relay), /manpass?SID=.. (moves an idle module\n"
         "                         to another relay)\n"
         "  --relay-entry SPEC     a relay of that list: id=N,title=T,note=T,address=A, N not\n"
         "                         0 or 999 (they mean no relay); by default the list holds\n"
         "                         the simulator's relay (id 1) or nothing\n"
         "  A module's state for both services: 0 offline, 2 online and idle, 12 carrying a\n"
         "  PC session; the module key cloudstate=N (or the command below) fixes it.\n"
         "\n"
         "commands for the web services:\n"
         "  cloudstate SN N|auto   fixes (or frees) the state code the services report\n"
         "  reply PATTERN STATUS [BODY]\n"
         "                         requests that match PATTERN (PATH[?NAME=VALUE&...]: the\n"
         "                         path starts with PATH and the query holds those items, in\n"
         "                         any order, e.g. /group?OP=GetTransCfg) are answered with\n"
         "                         STATUS and BODY (rest of the line; \\r \\n \\t \\\\\n"
         "                         and \\xHH are escapes); 'reply PATTERN off' ends that,\n"
         "                         'reply off' ends them all; STATUS 'raw' sends BODY as\n"
         "                         the whole response and closes the connection\n";
}

}  // namespace murvik::sim
