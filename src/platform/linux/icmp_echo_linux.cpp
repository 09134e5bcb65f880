/*
 * Sends one ICMP echo request to an IPv4 address and waits for the matching reply. Each attempt
 * opens its own socket: an unprivileged datagram socket first, then a raw socket. Both errno
 * values are kept so that a failure can say why, and that reason is printed to stderr once per
 * process. EchoOver sends the request, then polls against a single deadline, skipping datagrams
 * that are truncated, come from another sender or do not match until the reply or the deadline
 * arrives. IcmpEchoOnceOver tries only the kind it is given.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/icmp_echo.h"
#include "platform/linux/icmp_echo_linux.h"
#include "platform/net.h"

namespace murvik::platform {

using linux_detail::IcmpSocketKind;

namespace {

using Clock = std::chrono::steady_clock;

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

int OpenIcmpSocket(IcmpSocketKind kind) {
  const int type = kind == IcmpSocketKind::kDatagram ? SOCK_DGRAM : SOCK_RAW;
  // SOCK_CLOEXEC keeps programs this process later executes from inheriting the socket.
  return socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// The datagram socket first: it needs no privilege and sees only its own replies.
struct OpenedSocket {
  int fd = -1;
  IcmpSocketKind kind = IcmpSocketKind::kDatagram;
  // Each error holds the errno of its failed open; rawError stays 0 when the datagram socket
  // opened and no raw one was tried.
  int datagramError = 0;
  int rawError = 0;
};

OpenedSocket OpenAnyIcmpSocket() {
  OpenedSocket s;
  s.fd = OpenIcmpSocket(IcmpSocketKind::kDatagram);
  if (s.fd >= 0) return s;
  // Saved at once, before the next socket call can overwrite errno.
  s.datagramError = errno;
  s.kind = IcmpSocketKind::kRaw;
  s.fd = OpenIcmpSocket(IcmpSocketKind::kRaw);
  if (s.fd < 0) s.rawError = errno;
  return s;
}

std::string PingGroupRange() {
  // A file that cannot be read gives empty text, which then shows as empty quotes in the reason.
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  std::string text;
  std::getline(in, text);
  // Tabs become spaces so that the range fits the one-line reason.
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

std::string UnavailableReason(int datagramError, int rawError) {
  std::string text = "ICMP echo unavailable: ";
  if (datagramError == EACCES) {
    text += "ICMP datagram sockets are refused (net.ipv4.ping_group_range \"" + PingGroupRange() +
            "\" admits none of this user's groups)";
  } else {
    text += std::string("ICMP datagram socket: ") + std::strerror(datagramError);
  }
  if (rawError == EPERM || rawError == EACCES) {
    text += " and raw ICMP sockets need root or CAP_NET_RAW";
  } else {
    text += std::string("; raw ICMP socket: ") + std::strerror(rawError);
  }
  return text;
}

void ReportUnavailableOnce(const std::string& reason) {
  static std::atomic<bool> reported{false};
  // exchange lets only the first caller, on any thread, print the reason.
  if (reported.exchange(true)) return;
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(stderr);
}

bool EchoOver(int fd, IcmpSocketKind kind, std::uint32_t address, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto identifier = static_cast<std::uint16_t>(getpid() & 0xFFFF);
  const auto sequence = static_cast<std::uint16_t>(std::rand() & 0x7FFF);
  const auto request = BuildIcmpEchoRequest(identifier, sequence);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  // A send that writes fewer bytes than the request counts as failure.
  if (sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }

  // A raw socket also sees other processes' replies, so their identifier tells them apart; a
  // datagram socket's identifier is the kernel's, and it only hands the socket its own replies.
  const bool raw = kind == IcmpSocketKind::kRaw;
  const IcmpFraming framing = raw ? IcmpFraming::kWithIpHeader : IcmpFraming::kIcmpOnly;
  const std::optional<std::uint16_t> wantedIdentifier = raw ? std::optional(identifier) : std::nullopt;

  // An IP header with the most options (60 bytes) and the 40-byte reply fit; anything larger is
  // not the reply.
  std::uint8_t buf[256];
  for (;;) {
    // The deadline holds for the whole attempt, however many other datagrams arrive meanwhile.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // poll takes an int timeout, so a longer wait is clamped to INT_MAX.
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (r < 0) {
      // An interrupted poll retries with whatever time is still left.
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC makes n the datagram's full length even when it exceeds buf. MSG_DONTWAIT turns a
    // readiness that has vanished into EAGAIN and another round instead of a blocked read.
    const ssize_t n =
        recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    // A truncated datagram or one from another sender is skipped and the deadline keeps running.
    if (static_cast<std::size_t>(n) > sizeof buf || from.sin_addr.s_addr != address) continue;
    if (IsIcmpEchoReply(buf, static_cast<std::size_t>(n), framing, sequence, wantedIdentifier)) return true;
  }
}

}  // namespace

bool IcmpEchoOnce(std::uint32_t address, std::chrono::milliseconds timeout) {
  const OpenedSocket opened = OpenAnyIcmpSocket();
  if (opened.fd < 0) {
    ReportUnavailableOnce(UnavailableReason(opened.datagramError, opened.rawError));
    return false;
  }
  // Closes the socket on every return path of the echo.
  ScopedFd fd(opened.fd);
  return EchoOver(fd.Get(), opened.kind, address, timeout);
}

bool IcmpEchoOnce(const std::string& dottedAddress, std::chrono::milliseconds timeout) {
  const auto address = ParseIpv4(dottedAddress);
  // Text that does not parse answers false without opening a socket.
  return address && IcmpEchoOnce(*address, timeout);
}

IcmpEchoStatus IcmpEchoAvailability() {
  const OpenedSocket opened = OpenAnyIcmpSocket();
  if (opened.fd < 0) return {false, UnavailableReason(opened.datagramError, opened.rawError)};
  // Only whether the socket opens matters here, so it is closed at once.
  close(opened.fd);
  return {true, {}};
}

namespace linux_detail {

bool IcmpEchoOnceOver(IcmpSocketKind kind, std::uint32_t address, std::chrono::milliseconds timeout) {
  // Only the kind given is tried, with no fallback and no stderr report. A failed open leaves -1,
  // which ScopedFd does not close.
  ScopedFd fd(OpenIcmpSocket(kind));
  return fd.Get() >= 0 && EchoOver(fd.Get(), kind, address, timeout);
}

}  // namespace linux_detail

}  // namespace murvik::platform
