#include "cloud_commands.h"

#include <sstream>
#include <vector>

#include "cloud_services.h"

namespace murvik::sim {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsNumber(const std::string& s, std::size_t maxDigits) {
  return !s.empty() && s.size() <= maxDigits && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool DecodeEscapes(const std::string& text, std::string& out) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      decoded += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'r': decoded += '\r'; break;
      case 'n': decoded += '\n'; break;
      case 't': decoded += '\t'; break;
      case '\\': decoded += '\\'; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  out = std::move(decoded);
  return true;
}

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
    if (words[2] != "auto") {
      if (!IsNumber(words[2], 9)) return err("N must be 0..999999999 or auto");
      code = std::stoi(words[2]);
    }
    if (!services->FixState(words[1], code)) return err("no module " + words[1]);
    out.reply = "OK cloudstate " + words[1] + " " + words[2];
    return out;
  }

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
  if (!raw && (!IsNumber(words[2], 3) || std::stoi(words[2]) < 100)) return err("STATUS must be 100..999 or raw");
  // The body is the rest of the line after STATUS and one blank, spaces kept.
  std::string body;
  const auto statusAt = line.find(words[2], line.find(pattern) + pattern.size());
  const auto bodyAt = statusAt + words[2].size() + 1;
  if (bodyAt < line.size() && !DecodeEscapes(line.substr(bodyAt), body))
    return err("BODY has a bad escape (\\r \\n \\t \\\\ \\xHH)");
  HttpResponse r;
  if (raw) {
    r.raw = body;
  } else {
    r.status = std::stoi(words[2]);
    r.body = body;
  }
  services->ScriptReply(pattern, r);
  out.reply = "OK reply " + pattern + " " + words[2];
  return out;
}

}  // namespace murvik::sim
