/*
 * Turns one received log datagram into a LogLine, and a LogLine into one printable line. The
 * datagram is an 18-byte little-endian header (source 2 bytes, level 2, sequence 4, time 8, text
 * size 2) followed by exactly text-size bytes of UTF-16 text ending in a zero unit. DecodeDatagram
 * checks every size before it reads any field and gives a reason when it rejects the datagram.
 * FormatLine prints the fields with FormatMsTime and escapes the control characters of the text.
 */
#include "datagram.h"

#include <cstdio>

#include "devices/zn_common_fun.h"
#include "platform/text.h"

namespace murvik::logview {

namespace {
constexpr std::size_t kHeaderSize = 18;

std::uint64_t GetLe(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  // Reads from the last byte down, so p[0] ends up lowest: the bytes 34 12 with bytes=2 give
  // 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

bool DecodeDatagram(const unsigned char* data, std::size_t size, LogLine& line, std::string& reason) {
  if (size < kHeaderSize + 2) {
    reason = "too short (" + std::to_string(size) + " bytes)";
    return false;
  }
  const std::size_t textSize = static_cast<std::size_t>(GetLe(data + 16, 2));
  // The size counts bytes including the terminator, so it must be even and at least 2; 8 means
  // three characters and a zero unit.
  if (textSize < 2 || textSize % 2 != 0) {
    reason = "bad text size " + std::to_string(textSize);
    return false;
  }
  if (kHeaderSize + textSize > size) {
    reason = "text size " + std::to_string(textSize) + " exceeds the datagram";
    return false;
  }
  if (kHeaderSize + textSize < size) {
    reason = std::to_string(size - kHeaderSize - textSize) + " bytes after the text";
    return false;
  }
  const unsigned char* text = data + kHeaderSize;
  const std::size_t units = textSize / 2 - 1;
  if (GetLe(text + 2 * units, 2) != 0) {
    reason = "text not terminated";
    return false;
  }
  // Fields are written only after every check has passed, so a rejected datagram leaves line as it
  // was.
  line.source = static_cast<std::uint16_t>(GetLe(data, 2));
  line.level = static_cast<std::uint16_t>(GetLe(data + 2, 2));
  line.sequence = static_cast<std::uint32_t>(GetLe(data + 4, 4));
  line.time = static_cast<std::int64_t>(GetLe(data + 8, 8));
  std::u16string u16;
  u16.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    auto c = static_cast<char16_t>(GetLe(text + 2 * i, 2));
    if (c == 0) break;  // a reader of the text stops at the first zero
    u16 += c;
  }
  line.text = platform::Utf16ToUtf8(u16);
  while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
  return true;
}

std::string FormatLine(const LogLine& line) {
  std::string out = "#" + std::to_string(line.sequence) + " L" + std::to_string(line.level) + " " +
                    FormatMsTime(line.time) + " [src " + std::to_string(line.source) + "] ";
  out += platform::EscapeControls(line.text);
  return out;
}

}  // namespace murvik::logview
