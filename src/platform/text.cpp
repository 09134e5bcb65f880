/*
 * Converts between UTF-8, UTF-16 and code points, upper-cases ASCII, and escapes text for
 * printing. DecodeUtf8 is the one decoder: Utf8ToUtf16 and EscapeControls both walk their input
 * through it, so they treat malformed bytes alike, while Utf16ToUtf8 encodes through AppendUtf8.
 */
#include "platform/text.h"

#include <cstdio>

namespace murvik::platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra;
  char32_t cp;
  // The lead byte's high bits give the count of continuation bytes; e.g. 0xE2 matches 1110xxxx, so
  // extra is 2 and its low four bits start cp. Stray continuation bytes and 0xF8 and above fall to
  // the else branch.
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A truncated or interrupted sequence stops with i on the offending byte, which the next call
    // decodes afresh.
    if (i >= s.size()) return kReplacement;
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  // The smallest code point each length may carry, so overlong forms such as C0 80 are rejected.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

namespace {
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = DecodeUtf8(s, i);
    // Above the BMP a surrogate pair is written: e.g. U+1F600 less 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins only a low one right after it; either kind alone becomes U+FFFD in
    // the next branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) { return Utf8ToUtf16(utf8).size(); }

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = DecodeUtf8(text, i);
    char esc[12];
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // Tab passes through; e.g. ESC (0x1B) becomes \x1B.
      std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned>(c));
      out += esc;
    } else if (c >= 0x80 && c <= 0x9F) {
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      out += esc;
    } else if (c == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      // Malformed bytes: a terminal of another code page could read them as controls.
      for (std::size_t k = start; k < i; ++k) {
        // Each byte consumed for the broken sequence is escaped, e.g. a lone 0xFF becomes \xFF; a
        // genuine U+FFFD keeps its three bytes.
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(text[k]));
        out += esc;
      }
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace murvik::platform
