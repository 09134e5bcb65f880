#pragma once
// The cloud services' text replies: lines, and name=value lines found by name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvik {

// A line ends at CR, LF or CR LF; a break at the very end starts no further line.
std::vector<std::string> SplitReplyLines(std::string_view text);

// The value of the first line whose text before its first '=' is `name`, letter case aside.
std::optional<std::string> ReplyValue(const std::vector<std::string>& lines, std::string_view name);

// Line i, or nullopt when the reply is shorter.
inline std::optional<std::string> ReplyLine(const std::vector<std::string>& lines, std::size_t i) {
  if (i >= lines.size()) return std::nullopt;
  return lines[i];
}

}  // namespace murvik
