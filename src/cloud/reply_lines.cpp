/*
 * Splits a cloud reply into lines and looks up name=value lines among them; ReplyValue searches
 * the vector that SplitReplyLines returns, taking the first match.
 */
#include "cloud/reply_lines.h"

#include <cctype>

namespace murvik {

std::vector<std::string> SplitReplyLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break, so "a\r\nb" gives two lines and not an empty one
    // between them; a lone CR or LF counts alone.
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::optional<std::string> ReplyValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines) {
    const auto eq = line.find('=');
    // The name must fill exactly the text before the first '=', so a name holding '=' never
    // matches.
    if (eq == std::string::npos || eq != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < eq && same; ++k)
      same = std::tolower(static_cast<unsigned char>(line[k])) == std::tolower(static_cast<unsigned char>(name[k]));
    if (same) return line.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace murvik
