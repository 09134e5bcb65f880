#pragma once
// ICMP echo ("ping") to IPv4 addresses: one attempt per call, each with a socket of its own, so any
// number of threads may ping at once. Addresses are in network byte order (first octet first in
// memory), as in platform/net.h.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace murvik::platform {

// RFC 1071 Internet checksum over 16-bit big-endian words; an odd last byte counts as padded with a
// zero byte. The result's high byte goes first on the wire. Over data that already holds its correct
// checksum the result is 0.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size);

inline constexpr std::size_t kIcmpEchoRequestSize = 40;

// An echo request: type 8, code 0, checksum, identifier and sequence (both big-endian), then the
// 32 data bytes "abcdefghijklmnopqrstuvwabcdefghi".
std::array<std::uint8_t, kIcmpEchoRequestSize> BuildIcmpEchoRequest(std::uint16_t identifier, std::uint16_t sequence);

// How a socket hands over a received datagram: with the IPv4 header in front (raw sockets) or the
// ICMP message alone (ICMP datagram sockets).
enum class IcmpFraming { kWithIpHeader, kIcmpOnly };

// Whether a received datagram is the echo reply with this sequence number: type 0, a checksum that
// verifies and, when identifier is given, that identifier. The IPv4 header is skipped by its own
// length, options included. The sender is the caller's to check.
bool IsIcmpEchoReply(const std::uint8_t* data, std::size_t size, IcmpFraming framing, std::uint16_t sequence,
                     std::optional<std::uint16_t> identifier);

// One echo attempt: sends one request (identifier = low 16 bits of the process id, sequence = a
// 15-bit number from std::rand) and waits for its reply from that address. The timeout bounds the
// whole attempt; datagrams that are not the reply do not extend it. True when the reply came; false
// on time-out, on any socket error and when no ICMP socket can be opened (then the reason goes to
// stderr, once per process).
bool IcmpEchoOnce(std::uint32_t address, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
// The same for dotted-quad text ("192.168.1.10"); false for text that is not one.
bool IcmpEchoOnce(const std::string& dottedAddress,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

struct IcmpEchoStatus {
  bool available = false;
  std::string reason;  // why not, when not available (English, one line)
};
// Whether this process can open an ICMP socket now; opens and closes one to find out.
IcmpEchoStatus IcmpEchoAvailability();

}  // namespace murvik::platform
