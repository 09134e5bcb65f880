// The echo request and reply layouts; the sockets live in the platform implementations.
#include <algorithm>
#include <cstring>

#include "platform/icmp_echo.h"

namespace murvik::platform {

namespace {
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kMinIpHeaderSize = 20;
constexpr char kEchoData[] = "abcdefghijklmnopqrstuvwabcdefghi";
// The request is the 8-byte header plus the data without its terminating NUL: 8 + 32 = 40 bytes.
static_assert(sizeof kEchoData - 1 == kIcmpEchoRequestSize - kIcmpHeaderSize);

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
}  // namespace

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
  // 64 bits hold the carries of any buffer that fits in memory; they are folded back at the end.
  std::uint64_t sum = 0;
  std::size_t i = 0;
  // Each step adds one big-endian word, so bytes 0x45 0x00 count as 0x4500.
  for (; i + 1 < size; i += 2) sum += Get16(data + i);
  if (i < size) sum += static_cast<std::uint64_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kIcmpEchoRequestSize> BuildIcmpEchoRequest(std::uint16_t identifier, std::uint16_t sequence) {
  std::array<std::uint8_t, kIcmpEchoRequestSize> p{};
  p[0] = kEchoRequest;
  p[1] = 0;
  Put16(&p[4], identifier);
  Put16(&p[6], sequence);
  std::memcpy(&p[kIcmpHeaderSize], kEchoData, sizeof kEchoData - 1);
  // The checksum is taken last, over the whole packet while its own field is still zero, so a
  // receiver's sum over the packet comes to 0.
  Put16(&p[2], InternetChecksum(p.data(), p.size()));
  return p;
}

bool IsIcmpEchoReply(const std::uint8_t* data, std::size_t size, IcmpFraming framing, std::uint16_t sequence,
                     std::optional<std::uint16_t> identifier) {
  if (data == nullptr) return false;
  const std::uint8_t* icmp = data;
  std::size_t icmpSize = size;
  if (framing == IcmpFraming::kWithIpHeader) {
    if (size < kMinIpHeaderSize || (data[0] >> 4) != 4 || data[9] != kProtocolIcmp) return false;
    // The header length field counts 32-bit words: 5 gives the 20-byte minimum and 15 gives the
    // largest, 60.
    const std::size_t headerSize = static_cast<std::size_t>(data[0] & 0x0F) * 4;
    // The total length field bounds the message: trailing bytes are not part of it.
    const std::size_t totalSize = std::min<std::size_t>(Get16(data + 2), size);
    // Rejecting a header longer than the bounded message keeps the subtraction below from
    // wrapping.
    if (headerSize < kMinIpHeaderSize || headerSize > totalSize) return false;
    icmp = data + headerSize;
    icmpSize = totalSize - headerSize;
  }
  if (icmpSize < kIcmpHeaderSize || icmp[0] != kEchoReply) return false;
  if (Get16(icmp + 6) != sequence) return false;
  if (identifier && Get16(icmp + 4) != *identifier) return false;
  // The checksum covers the whole ICMP message, data included, and a correct one sums to 0.
  return InternetChecksum(icmp, icmpSize) == 0;
}

}  // namespace murvik::platform
