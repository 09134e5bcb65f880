/*
 * Decodes the backslash escapes of a one-line body into raw bytes. The result is built in a local
 * string, so out keeps its old value when any escape is unknown or cut short.
 */
#include "escapes.h"

namespace murvik::sim {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeEscapes(const std::string& text, std::string& out) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      decoded += text[i];
      continue;
    }
    // A backslash as the last character is a cut escape.
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'r': decoded += '\r'; break;
      case 'n': decoded += '\n'; break;
      case 't': decoded += '\t'; break;
      case '\\': decoded += '\\'; break;
      case 'x': {
        // Both hex digits must follow the 'x', so "\x4" at the end of the text fails.
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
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

}  // namespace murvik::sim
