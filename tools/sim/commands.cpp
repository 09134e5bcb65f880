/*
 * Turns one control line into an action on the simulator and a one-line reply. RunCommand splits
 * the line at whitespace, checks the word count and the arguments it parses itself before it acts
 * on a module, and answers "ERR" with a reason on any refusal. A success echoes the words,
 * rejoined with single spaces, after "OK". The "stats" verb answers with the simulator's JSON
 * instead, and "quit" only sets a flag in the result.
 */
#include "commands.h"

#include <sstream>
#include <vector>

#include "escapes.h"
#include "numbers.h"
#include "options.h"
#include "server.h"

namespace murvik::sim {

namespace {

// Appends one byte per pair of hex digits, e.g. "0aFF" gives 0x0A 0xFF; empty or odd-length text,
// or any non-hex character, fails, possibly after some bytes were appended, which the failing
// command then drops.
bool ParseHex(const std::string& text, Bytes& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

CommandResult RunCommand(Simulator& sim, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  CommandResult out;
  if (words.empty()) {
    out.reply = "ERR empty command";
    return out;
  }
  // The echo collapses runs of blanks, so "send  A 1 ff" is answered "OK send A 1 ff".
  std::string canonical = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) canonical += " " + words[i];
  const std::string& verb = words[0];
  // Both lambdas capture out by reference and return a copy of it, so the reply text is the only
  // thing they change.
  auto ok = [&] {
    out.reply = "OK " + canonical;
    return out;
  };
  auto err = [&](const std::string& why) {
    out.reply = "ERR " + why;
    return out;
  };

  if (verb == "quit") {
    if (words.size() != 1) return err("usage: quit");
    out.quit = true;
    return ok();
  }
  if (verb == "stats") {
    if (words.size() != 1) return err("usage: stats");
    out.reply = sim.StatsJson();
    return out;
  }
  if (verb == "send") {
    if (words.size() != 4) return err("usage: send SN PORT HEX");
    Module* m = sim.FindModule(words[1]);
    if (m == nullptr) return err("no module " + words[1]);
    std::string port = words[2];
    // "COM2" and "com2" become "2", while mixed case such as "Com2" is refused; port[0] - '1' then
    // maps "1".."3" to serial index 0..2.
    if (port.size() == 4 && (port.rfind("COM", 0) == 0 || port.rfind("com", 0) == 0)) port = port.substr(3);
    if (port != "1" && port != "2" && port != "3") return err("PORT must be 1..3 or COM1..COM3");
    Bytes data;
    if (!ParseHex(words[3], data)) return err("HEX must be an even number of hex digits");
    std::string why;
    if (!sim.SendSerial(*m, port[0] - '1', data, why)) return err(why);
    return ok();
  }
  if (verb == "ignore") {
    if (words.size() != 4 || (words[2] != "setip" && words[2] != "portinfo"))
      return err("usage: ignore SN setip|portinfo N");
    Module* m = sim.FindModule(words[1]);
    if (m == nullptr) return err("no module " + words[1]);
    const std::string& text = words[3];
    // At most nine digits keeps N below 10^9, which fits in 32 bits and keeps std::stoul from
    // throwing.
    const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return err("N must be 0..999999999");
    std::string why;
    if (!sim.IgnoreNetConfig(*m, words[2] == "setip", static_cast<std::uint32_t>(std::stoul(text)), why))
      return err(why);
    return ok();
  }
  if (verb == "echo" || verb == "ping") {
    if (words.size() != 4 || (words[2] != "delay" && words[2] != "drop"))
      return err("usage: " + verb + " SN delay MS | " + verb + " SN drop N");
    Module* m = sim.FindModule(words[1]);
    if (m == nullptr) return err("no module " + words[1]);
    // Echo and ping replies are shaped separately; a delay is capped at kMaxReplyDelayMs, while a
    // drop count may be any 32-bit value.
    ReplyShaping& shaping = verb == "echo" ? m->echo : m->ping;
    std::uint64_t n = 0;
    if (words[2] == "delay") {
      if (!ParseUnsigned(words[3], kMaxReplyDelayMs, n))
        return err("MS must be 0.." + std::to_string(kMaxReplyDelayMs));
      shaping.SetDelay(static_cast<std::uint32_t>(n));
    } else {
      if (!ParseUnsigned(words[3], 0xFFFFFFFFull, n)) return err("N must be 0..4294967295");
      shaping.SetDrop(static_cast<std::uint32_t>(n));
    }
    return ok();
  }
  if (verb == "info") {
    if (words.size() < 3) return err("usage: info SN LINE=VALUE...");
    Module* m = sim.FindModule(words[1]);
    if (m == nullptr) return err("no module " + words[1]);
    // All or nothing: a bad item leaves every line as it was.
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (std::size_t i = 2; i < words.size(); ++i) {
      std::size_t index = 0;
      std::string value, why;
      if (!ParseInfoItem(words[i], index, value, why)) return err(why);
      lines.emplace_back(index, std::move(value));
    }
    for (auto& [index, value] : lines) m->SetInfoLine(index, std::move(value));
    return ok();
  }
  // The remaining verbs all take "VERB SN", and nakex also takes a REASON; an unknown verb is
  // refused before the module lookup, so a typo never reads as "no module".
  const bool needsReason = verb == "nakex";
  const bool known = verb == "offline" || verb == "online" || verb == "lost" || verb == "nak" || verb == "nakex" ||
                     verb == "mute" || verb == "unmute";
  if (!known) return err("unknown command '" + verb + "'");
  if (words.size() != (needsReason ? 3u : 2u))
    return err(needsReason ? "usage: nakex SN REASON" : "usage: " + verb + " SN");
  Module* m = sim.FindModule(words[1]);
  if (m == nullptr) return err("no module " + words[1]);

  if (verb == "offline") {
    sim.SetOffline(*m);
  } else if (verb == "online") {
    m->SetOnline(true);
  } else if (verb == "lost") {
    sim.SendLost(*m);
  } else if (verb == "nak") {
    sim.SendNak(*m);
  } else if (verb == "nakex") {
    const std::string& text = words[2];
    unsigned long reason = 0;
    // Five digits bound the parsed value to 99999, and the 65535 check below then refuses values
    // such as "70000".
    bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) reason = std::stoul(text);
    if (!digits || reason > 0xFFFF) return err("REASON must be 0..65535");
    sim.SendNakEx(*m, static_cast<std::uint16_t>(reason));
  } else if (verb == "mute") {
    m->SetMuted(true);
  } else {
    m->SetMuted(false);
  }
  return ok();
}

}  // namespace murvik::sim
