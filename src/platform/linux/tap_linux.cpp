/*
 * Drives Linux TAP interfaces through /dev/net/tun and per-interface ioctls: making and removing
 * persistent interfaces, setting flags, address, MTU and MAC, reading the live carrier over
 * netlink, and attaching a nonblocking descriptor for frame I/O. Each TapAttachment records its
 * descriptor in a process-wide map keyed by interface name, guarded by attachedMutex, so
 * SetAttachedCarrier can reach an attached interface by name alone. Failures return false and fill
 * errorText, adding a capability hint when the cause is EPERM or EACCES.
 */
#include "platform/tap.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace murvik::platform {

namespace {

// Guards the map returned by Attached(); take it around every lookup or change.
std::mutex attachedMutex;
std::map<std::string, int>& Attached() {
  static std::map<std::string, int> attached;  // interface name -> attached descriptor
  return attached;
}

// Always answers false, so callers can return it directly. The text reads "what name: reason", for
// example "cannot remove tap0: " followed by the strerror text of the error code.
bool Fail(std::string* errorText, const std::string& what, const std::string& name, int err) {
  if (errorText != nullptr) {
    *errorText = what + " " + name + ": " + std::strerror(err);
    if (err == EPERM || err == EACCES) *errorText += " (" + NetAdminMissingText() + ")";
  }
  return false;
}

// Zeroes the whole ifreq first, so the copied name stays null-terminated. It rejects an empty
// name, a name too long for IFNAMSIZ with its terminator, and any name containing '/'.
bool FillName(ifreq& ifr, const std::string& name, std::string* errorText) {
  std::memset(&ifr, 0, sizeof ifr);
  if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos) {
    if (errorText != nullptr) *errorText = "bad interface name \"" + name + "\"";
    return false;
  }
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  return true;
}

// One ioctl on an interface through a throw-away socket.
bool InterfaceIoctl(unsigned long request, ifreq& ifr, const char* what, std::string* errorText) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail(errorText, what, ifr.ifr_name, errno);
  int rc = ::ioctl(s, request, &ifr);
  // errno is saved before close, which may overwrite it.
  int err = errno;
  ::close(s);
  if (rc < 0) return Fail(errorText, what, ifr.ifr_name, err);
  return true;
}

int OpenTun(std::string* errorText) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail(errorText, "cannot open", "/dev/net/tun", errno);
  return fd;
}

// TUNSETIFF for a TAP interface on fd; the kernel makes the interface when it does not exist.
bool SetIff(int fd, const std::string& name, std::string* errorText) {
  ifreq ifr;
  if (!FillName(ifr, name, errorText)) return false;
  // IFF_NO_PI makes each read and write carry a bare Ethernet frame, with no packet-info header in
  // front.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    const int err = errno;
    if (err == EBUSY) {
      if (errorText != nullptr) *errorText = "TAP interface " + name + " is in use by another program";
      return false;
    }
    return Fail(errorText, "cannot attach to TAP interface", name, err);
  }
  return true;
}

}  // namespace

// Version 3 of the capability header returns two 32-bit words. CAP_NET_ADMIN's bit is picked by
// word CAP_NET_ADMIN/32 and bit CAP_NET_ADMIN%32 of the effective set. Pid 0 asks about the
// caller, and a failed call counts as not held.
bool HasNetAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

std::string NetAdminMissingText() {
  return "needs CAP_NET_ADMIN: run as root or grant it with setcap cap_net_admin+ep <program>";
}

bool InterfaceExists(const std::string& name) { return !name.empty() && ::if_nametoindex(name.c_str()) != 0; }

// An interface that already exists under this name is accepted without change. Otherwise it is
// created, owned by the real uid and made persistent, so it outlives the descriptor closed below.
bool CreatePersistentTap(const std::string& name, std::string* errorText) {
  if (InterfaceExists(name)) return true;
  int fd = OpenTun(errorText);
  if (fd < 0) return false;
  bool ok = SetIff(fd, name, errorText);
  if (ok && ::ioctl(fd, TUNSETOWNER, static_cast<unsigned long>(::getuid())) < 0)
    ok = Fail(errorText, "cannot set the owner of", name, errno);
  if (ok && ::ioctl(fd, TUNSETPERSIST, 1) < 0) ok = Fail(errorText, "cannot make persistent:", name, errno);
  ::close(fd);
  return ok;
}

// Attaching and then clearing the persistent flag lets the close below remove the interface.
bool RemovePersistentTap(const std::string& name, std::string* errorText) {
  if (!InterfaceExists(name)) return true;
  int fd = OpenTun(errorText);
  if (fd < 0) return false;
  bool ok = SetIff(fd, name, errorText);
  if (ok && ::ioctl(fd, TUNSETPERSIST, 0) < 0) ok = Fail(errorText, "cannot remove", name, errno);
  ::close(fd);
  return ok;
}

// Read-modify-write on the flags, so that only IFF_UP changes.
bool SetInterfaceUp(const std::string& name, bool up, std::string* errorText) {
  ifreq ifr;
  if (!FillName(ifr, name, errorText)) return false;
  if (!InterfaceIoctl(SIOCGIFFLAGS, ifr, "cannot read the flags of", errorText)) return false;
  if (up)
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  else
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
  return InterfaceIoctl(SIOCSIFFLAGS, ifr, up ? "cannot bring up" : "cannot bring down", errorText);
}

bool InterfaceIsUp(const std::string& name) {
  ifreq ifr;
  if (!FillName(ifr, name, nullptr)) return false;
  return InterfaceIoctl(SIOCGIFFLAGS, ifr, "", nullptr) && (ifr.ifr_flags & IFF_UP) != 0;
}

// Sends a single RTM_GETLINK for the index and scans only the first reply message for
// IFLA_CARRIER. A missing interface, a socket or send failure, or an absent attribute all give
// false.
bool InterfaceHasCarrier(const std::string& name) {
  // The carrier as the kernel holds it now; the interface flags follow it only later.
  const unsigned index = name.empty() ? 0 : ::if_nametoindex(name.c_str());
  if (index == 0) return false;
  int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) return false;
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.info.ifi_family = AF_UNSPEC;
  request.info.ifi_index = static_cast<int>(index);
  bool carrier = false;
  alignas(nlmsghdr) char reply[8192];
  if (::send(s, &request, sizeof request, 0) == static_cast<long>(sizeof request)) {
    long n = ::recv(s, reply, sizeof reply, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(reply);
    if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == RTM_NEWLINK) {
      auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
      int left = static_cast<int>(IFLA_PAYLOAD(h));
      for (auto* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == IFLA_CARRIER && RTA_PAYLOAD(a) >= 1) carrier = *static_cast<std::uint8_t*>(RTA_DATA(a)) != 0;
      }
    }
  }
  ::close(s);
  return carrier;
}

// Both values go into s_addr unchanged, so they must already be in network byte order. The same
// ifreq is used again for the mask, with only the address field replaced.
bool SetInterfaceIpv4(const std::string& name, std::uint32_t address, std::uint32_t mask, std::string* errorText) {
  ifreq ifr;
  if (!FillName(ifr, name, errorText)) return false;
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = address;
  if (!InterfaceIoctl(SIOCSIFADDR, ifr, "cannot set the address of", errorText)) return false;
  sin->sin_addr.s_addr = mask;
  return InterfaceIoctl(SIOCSIFNETMASK, ifr, "cannot set the mask of", errorText);
}

bool SetInterfaceMtu(const std::string& name, int mtu, std::string* errorText) {
  ifreq ifr;
  if (!FillName(ifr, name, errorText)) return false;
  ifr.ifr_mtu = mtu;
  return InterfaceIoctl(SIOCSIFMTU, ifr, "cannot set the MTU of", errorText);
}

bool SetInterfaceMac(const std::string& name, const MacAddress& mac, std::string* errorText) {
  ifreq ifr;
  if (!FillName(ifr, name, errorText)) return false;
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(ifr.ifr_hwaddr.sa_data, mac.data(), mac.size());
  return InterfaceIoctl(SIOCSIFHWADDR, ifr, "cannot set the MAC address of", errorText);
}

bool GetInterfaceMac(const std::string& name, MacAddress* out) {
  ifreq ifr;
  if (!FillName(ifr, name, nullptr) || !InterfaceIoctl(SIOCGIFHWADDR, ifr, "", nullptr)) return false;
  std::memcpy(out->data(), ifr.ifr_hwaddr.sa_data, out->size());
  return true;
}

// Answers true without doing anything when this process has no attachment under the name.
bool SetAttachedCarrier(const std::string& name, bool on, std::string* errorText) {
  std::lock_guard lock(attachedMutex);
  auto it = Attached().find(name);
  if (it == Attached().end()) return true;
  int value = on ? 1 : 0;
  if (::ioctl(it->second, TUNSETCARRIER, &value) < 0)
    return Fail(errorText, "cannot switch the carrier of", name, errno);
  return true;
}

TapAttachment::~TapAttachment() { Detach(); }

// When mayCreate is set and the interface is missing, TUNSETIFF creates one that is not
// persistent, and it disappears once this descriptor closes.
bool TapAttachment::Attach(const std::string& name, bool mayCreate, std::string* errorText) {
  Detach();
  if (!mayCreate && !InterfaceExists(name)) {
    if (errorText != nullptr) *errorText = "no TAP interface " + name;
    return false;
  }
  int fd = OpenTun(errorText);
  if (fd < 0) return false;
  if (!SetIff(fd, name, errorText)) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::lock_guard lock(attachedMutex);
  fd_ = fd;
  name_ = name;
  // A later attachment of the same name replaces the entry.
  Attached()[name] = fd;
  return true;
}

void TapAttachment::Detach() {
  if (fd_ < 0) return;
  {
    std::lock_guard lock(attachedMutex);
    auto it = Attached().find(name_);
    // The entry is erased only while it still holds this descriptor, so a newer attachment of the
    // same name keeps its entry.
    if (it != Attached().end() && it->second == fd_) Attached().erase(it);
  }
  ::close(fd_);
  fd_ = -1;
}

bool TapAttachment::SetCarrier(bool on, std::string* errorText) {
  if (fd_ < 0) return false;
  int value = on ? 1 : 0;
  if (::ioctl(fd_, TUNSETCARRIER, &value) < 0) return Fail(errorText, "cannot switch the carrier of", name_, errno);
  return true;
}

// Answers the frame length, 0 when nothing is waiting, or -1 on error. A read of 0 bytes also
// gives -1.
long TapAttachment::TryRead(void* buffer, std::size_t size) {
  for (;;) {
    long n = ::read(fd_, buffer, size);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

// Answers a frame length, 0 once stopFd becomes readable, or -1 on error. With a negative stopFd
// only the TAP descriptor is polled and 0 is never returned.
long TapAttachment::Read(void* buffer, std::size_t size, int stopFd) {
  for (;;) {
    long n = TryRead(buffer, size);
    if (n != 0) return n;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int rc = ::poll(fds, stopFd >= 0 ? 2 : 1, -1);
    if (rc < 0 && errno != EINTR) return -1;
    if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return 0;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return -1;
  }
}

// Retries only on EINTR; on this nonblocking descriptor a full queue comes back as -1 with EAGAIN.
long TapAttachment::Write(const void* frame, std::size_t size) {
  for (;;) {
    long n = ::write(fd_, frame, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace murvik::platform
