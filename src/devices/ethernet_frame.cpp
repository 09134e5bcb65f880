/*
 * Implements the Ethernet frame helpers on raw byte buffers. It has a table-driven CRC-32 that
 * takes eight bytes per step, an FCS check and write-back with the low byte first, and 802.1Q tag
 * removal that shifts the frame and then rewrites its FCS. It also converts MAC addresses to and
 * from text. The CRC tables are built once, on first use, and every call shares them.
 */
#include "devices/ethernet_frame.h"

#include <cstdio>
#include <cstring>

namespace murvik::ethernet {

namespace {
constexpr std::size_t kTagOffset = 12;
constexpr std::size_t kTagSize = 4;
constexpr std::size_t kFcsSize = 4;
// 18 bytes: two 6-byte addresses, the 4-byte tag and the 2-byte inner EtherType.
constexpr std::size_t kMinTagged = kTagOffset + kTagSize + 2;  // addresses, tag, EtherType

// Eight tables for slicing-by-8: the simulator signs every frame it sends, so the CRC sits on
// the path of each one. Table k advances a byte's CRC by k further zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
const CrcTables& Tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // 0xEDB88320 is the bit-reversed polynomial, which makes this the reflected CRC, one bit per
      // step.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  return tables;
}

void PutFcs(std::uint8_t* at, std::uint32_t crc) {
  // Least significant byte first: crc 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}
}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  const CrcTables& t = Tables();
  std::uint32_t c = 0xFFFFFFFFu;
  for (; size >= 8; data += 8, size -= 8) {
    // Byte by byte rather than a 32-bit load: the same on any byte order.
    const std::uint32_t lo =
        c ^ (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    // The first four bytes are mixed into the running CRC and sent through tables 7 to 4, since
    // seven to four bytes still follow them. The last four bytes do not overlap the CRC and go
    // through tables 3 to 0 directly.
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][data[4]] ^
        t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  // The remaining 0 to 7 bytes go through table 0 one at a time.
  for (; size > 0; ++data, --size) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool HasValidFcs(const std::uint8_t* frame, std::size_t size) {
  if (size < kFcsSize) return false;
  std::uint8_t expected[4];
  PutFcs(expected, Crc32(frame, size - kFcsSize));
  return std::memcmp(expected, frame + size - kFcsSize, kFcsSize) == 0;
}

bool IsVlanTagged(const std::uint8_t* frame, std::size_t size) {
  // Only the tag type 0x8100 in bytes 12 and 13 counts, so a 14-byte buffer is enough for the
  // check.
  return size >= kTagOffset + 2 && frame[12] == 0x81 && frame[13] == 0x00;
}

std::size_t RemoveVlanTag(std::uint8_t* frame, std::size_t size) {
  // A tagged frame shorter than 18 bytes comes back with its size unchanged.
  if (!IsVlanTagged(frame, size) || size < kMinTagged) return size;
  // Everything after the tag, old FCS included, moves four bytes down. For example, a 68-byte
  // frame becomes 64 bytes, and the new FCS is the CRC of its first 60 bytes, written over the
  // moved old FCS.
  std::memmove(frame + kTagOffset, frame + kTagOffset + kTagSize, size - kTagOffset - kTagSize);
  size -= kTagSize;
  PutFcs(frame + size - kFcsSize, Crc32(frame, size - kFcsSize));
  return size;
}

std::string MacText(const Mac& mac) {
  // 13 characters: twelve digits and the terminating null.
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<Mac> ParseMacText(const std::string& text) {
  if (text.size() != 12) return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = text[2 * i + k];
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else
        return std::nullopt;
      value = value * 16 + digit;
    }
    mac[i] = static_cast<std::uint8_t>(value);
  }
  return mac;
}

}  // namespace murvik::ethernet
