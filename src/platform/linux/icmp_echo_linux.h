#pragma once
// The two kinds of ICMP socket Linux offers, for callers (and tests) that must pick one.
#include <chrono>
#include <cstdint>

namespace murvik::platform::linux_detail {

enum class IcmpSocketKind {
  kDatagram,  // unprivileged where net.ipv4.ping_group_range admits the group; no IP header
  kRaw,       // root or CAP_NET_RAW; sees every ICMP datagram of the host, IP header included
};

// One echo attempt over that kind of socket only; false also when it cannot be opened.
bool IcmpEchoOnceOver(IcmpSocketKind kind, std::uint32_t address, std::chrono::milliseconds timeout);

}  // namespace murvik::platform::linux_detail
