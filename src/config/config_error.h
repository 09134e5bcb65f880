#pragma once
// A configuration record or file that cannot be read; the message names the element and
// attribute and says what is wrong with it.
#include <stdexcept>
#include <string>
#include <string_view>

namespace murvik {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value quoted in an error message; a long one is cut (on a character boundary) so a damaged
// file does not flood the log.
inline std::string QuoteValue(std::string_view v) {
  constexpr std::size_t kShown = 40;
  if (v.size() <= kShown) return "\"" + std::string(v) + "\"";
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + std::string(v.substr(0, cut)) + "...\"";
}

}  // namespace murvik
