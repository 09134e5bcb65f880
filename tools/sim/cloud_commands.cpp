/*
 * Handles the two standard-input commands of the simulated web services. It splits the line into
 * words and calls CloudServices::FixState or ScriptReply. Any other first word gives nullopt, so
 * the line can go to another handler. For these two commands, every path returns a reply that
 * begins with OK or ERR.
 */
#include "cloud_commands.h"

#include <sstream>
#include <vector>

#include "cloud_services.h"
#include "escapes.h"
#include "numbers.h"

namespace murvik::sim {

std::optional<CommandResult> RunCloudCommand(CloudServices* services, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty() || (words[0] != "cloudstate" && words[0] != "reply")) return std::nullopt;
  CommandResult out;
  auto err = [&](const std::string& why) {
    out.reply = "ERR " + why;
    return out;
  };
  if (services == nullptr) return err("no web service runs (see --account-port, --relay-list-port)");

  if (words[0] == "cloudstate") {
    if (words.size() != 3) return err("usage: cloudstate SN N|auto");
    std::optional<std::int32_t> code;
    // auto stores no code, so the services fall back to the module's live state.
    if (words[2] != "auto") {
      std::uint64_t n = 0;
      if (!ParseUnsigned(words[2], 999999999, n)) return err("N must be 0..999999999 or auto");
      code = static_cast<std::int32_t>(n);
    }
    if (!services->FixState(words[1], code)) return err("no module " + words[1]);
    out.reply = "OK cloudstate " + words[1] + " " + words[2];
    return out;
  }

  // 'reply off' passes an empty pattern with no response, which ScriptReply takes as clearing
  // every script.
  if (words.size() == 2 && words[1] == "off") {
    services->ScriptReply("", std::nullopt);
    out.reply = "OK reply off";
    return out;
  }
  if (words.size() < 3 || words[1].empty() || words[1][0] != '/')
    return err("usage: reply PATTERN STATUS [BODY] | reply PATTERN off | reply off");
  const std::string& pattern = words[1];
  if (words.size() == 3 && words[2] == "off") {
    services->ScriptReply(pattern, std::nullopt);
    out.reply = "OK reply " + pattern + " off";
    return out;
  }
  const bool raw = words[2] == "raw";
  std::uint64_t status = 0;
  if (!raw && (!ParseUnsigned(words[2], 999, status) || status < 100)) return err("STATUS must be 100..999 or raw");
  // The body is the rest of the line after STATUS and one blank, spaces kept.
  std::string body;
  // STATUS is searched for after the pattern, so text inside the pattern cannot match it, and only
  // one blank is skipped: in 'reply /x 200  hi' the body is ' hi'.
  const auto statusAt = line.find(words[2], line.find(pattern) + pattern.size());
  const auto bodyAt = statusAt + words[2].size() + 1;
  if (bodyAt < line.size() && !DecodeEscapes(line.substr(bodyAt), body))
    return err("BODY has a bad escape (\\r \\n \\t \\\\ \\xHH)");
  HttpResponse r;
  // With raw, r.raw takes the body and no status is set from the command.
  if (raw) {
    r.raw = body;
  } else {
    r.status = static_cast<int>(status);
    r.body = body;
  }
  services->ScriptReply(pattern, r);
  out.reply = "OK reply " + pattern + " " + words[2];
  return out;
}

}  // namespace murvik::sim
