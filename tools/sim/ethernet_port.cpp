/*
 * Models a module's Ethernet port between the PC protocol and an optional TAP interface of this
 * machine. Make checks the eth kind, builds the port and, for "tap:NAME", attaches and brings up
 * the interface; a "null" port has no descriptor and only counts what the PC sends. OnPacket
 * routes NET_CONFIG to an acknowledgement carrying the port's MAC, with counters that let a set
 * number of requests go unanswered, and routes NET_DATA frames from the PC to the TAP. When the
 * poll loop reports the descriptor readable, OnReadable passes the frames it reads to the PC
 * sessions through ToPc.
 */
#include "ethernet_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/net.h"
#include "platform/tap.h"

namespace murvik::sim {

namespace {

// Larger than any frame an interface can hand over, so an oversized one is seen whole and
// dropped rather than cut to a plausible size.
constexpr std::size_t kReadBuffer = 65536 + 64;
// Frames read per wake-up of the poll loop: a flood waits in the interface's queue (and is
// dropped there, counted by the kernel) instead of starving the sockets.
constexpr int kReadsPerWake = 64;

// Letters, digits, '_', '.' and '-' only, so '/', '%' and spaces never reach the kernel.
bool IsTapNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four octets as text, e.g. 192.168.1.10.
std::string Dotted(const Ipv4Octets& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// Expects at least 14 bytes: the EtherType follows the two 6-byte addresses, e.g. "0x0800".
std::string EtherTypeText(const std::uint8_t* frame) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X%02X", frame[12], frame[13]);
  return text;
}

}  // namespace

bool ParseEthernetKind(const std::string& kind, std::string& tapName) {
  tapName.clear();
  // Both kinds leave tapName empty; Make then refuses "none", while "null" makes a port without a
  // TAP.
  if (kind == "none" || kind == "null") return true;
  if (kind.rfind("tap:", 0) != 0) return false;
  const std::string name = kind.substr(4);
  // The kernel's limit; '%' would let the kernel pick a name we would not know.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (char c : name)
    if (!IsTapNameChar(c)) return false;
  tapName = name;
  return true;
}

// Exactly 17 characters: six hex pairs with ':' or '-' after each of the first five, and mixed
// separators such as "00-1A:2B:3C:4D:5E" also pass.
bool ParseMac(const std::string& text, Mac& out) {
  if (text.size() != 17) return false;
  Mac mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = 3 * i;
    const int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i < 5 && text[at + 2] != ':' && text[at + 2] != '-') return false;
    mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  // The PC gives its adapter this address, which the kernel refuses for these.
  if ((mac[0] & 1) != 0 || mac == Mac{}) return false;
  out = mac;
  return true;
}

std::string MacText(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

EthernetPort::EthernetPort(const ModuleConfig& config, Note note)
    : sn_(config.sn), note_(std::move(note)), ignoreSetIp_(config.ignoreSetIp), ignorePortInfo_(config.ignorePortInfo) {
  if (config.mac) {
    mac_ = *config.mac;
  } else {
    // Locally administered and unique per module, so two simulated ports never share one.
    const std::uint32_t id = config.id.value_or(0);
    mac_ = {0x02, 0x00};
    // The id is written big-endian into bytes 2..5, e.g. id 0x01020304 gives 02:00:01:02:03:04.
    for (int i = 0; i < 4; ++i) mac_[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
  }
}

EthernetPort::~EthernetPort() = default;

std::unique_ptr<EthernetPort> EthernetPort::Make(const ModuleConfig& config, Note note, std::string& error) {
  std::string tap;
  // "none" parses as a valid kind but means the module has no port at all, so Make refuses it.
  if (!ParseEthernetKind(config.eth, tap) || config.eth == "none") {
    error = "no Ethernet port backend '" + config.eth + "'";
    return nullptr;
  }
  std::unique_ptr<EthernetPort> port(new EthernetPort(config, std::move(note)));
  if (!tap.empty()) {
    port->tapName_ = tap;
    port->tap_ = std::make_unique<platform::TapAttachment>();
    // A missing network admin capability stops before any attach attempt and becomes the error's
    // reason.
    std::string why = platform::HasNetAdmin() ? "" : platform::NetAdminMissingText();
    if (!why.empty() || !port->tap_->Attach(tap, true, &why) || !platform::SetInterfaceUp(tap, true, &why)) {
      error = "Ethernet port " + config.eth + ": " + why;
      return nullptr;
    }
    // Only a TAP-backed port gets a read buffer; the null port has no descriptor and is never
    // read.
    port->readBuffer_.resize(kReadBuffer);
  }
  return port;
}

int EthernetPort::Fd() const { return tap_ ? tap_->Fd() : -1; }

void EthernetPort::OnPacket(const Head& head, const std::uint8_t* data, std::size_t size, PortAnswer& out) {
  switch (head.command) {
    case cmd::NET_CONFIG: OnConfig(data, size, out); break;
    case cmd::NET_DATA: OnData(data, size, out); break;
    default: out.note = "not an Ethernet port packet"; break;
  }
}

void EthernetPort::OnConfig(const std::uint8_t* data, std::size_t size, PortAnswer& out) {
  std::string why;
  auto c = DecodePcNetConfig(data, size, why);
  if (!c) {
    ++count_.configsMalformed;
    out.note = "malformed NET_CONFIG: " + why;
    return;
  }
  // Operation 0 is SET_IP and any other value is handled as GET_PORT_INFO; the acknowledgement
  // repeats the operation value it received.
  if (c->operation == 0) {
    out.fields["operation"] = "SET_IP";
    out.fields["ip"] = Dotted(c->ip);
    out.fields["mask"] = Dotted(c->mask);
    out.fields["ipmin"] = Dotted(c->ipMin);
    out.fields["ipmax"] = Dotted(c->ipMax);
    ++count_.setIps;
    // An ignored SET_IP is still counted and its fields recorded, but no ack is queued and plan_
    // keeps the earlier plan; with ignoreSetIp_ at 2, the third SET_IP is the first one answered.
    if (ignoreSetIp_ > 0) {
      --ignoreSetIp_;
      ++count_.setIpsIgnored;
      out.note = "SET_IP left unanswered as configured";
      return;
    }
    plan_ = *c;
  } else {
    out.fields["operation"] = "GET_PORT_INFO";
    ++count_.portInfos;
    if (ignorePortInfo_ > 0) {
      --ignorePortInfo_;
      ++count_.portInfosIgnored;
      out.note = "GET_PORT_INFO left unanswered as configured";
      return;
    }
  }
  out.packets.push_back(EncodeNetConfigAck(c->operation, mac_));
}

void EthernetPort::OnData(const std::uint8_t* data, std::size_t size, PortAnswer& out) {
  std::string why;
  auto f = DecodePcNetData(data, size, why);
  if (!f) {
    ++count_.rxMalformed;
    out.note = "malformed NET_DATA: " + why;
    return;
  }
  if (Recording()) {
    out.fields["frame_size"] = f->size;
    out.fields["ethertype"] = EtherTypeText(f->frame);
    out.fields["port_field"] = f->portField;
  }
  // On the null port a frame is only counted; with a TAP, a short or failed write counts as
  // rxWriteFailed and loses the frame.
  if (tap_ && tap_->Write(f->frame, f->size) != static_cast<long>(f->size)) {
    ++count_.rxWriteFailed;
    out.note = "TAP write failed: " + std::string(std::strerror(errno));
    return;
  }
  ++count_.rxFrames;
  count_.rxBytes += f->size;
}

void EthernetPort::OnReadable() {
  if (!Reading()) return;
  // readAhead_ grants at most kReadsPerWake reads for this wake-up, and EndTurn is told how many
  // were actually used.
  const int limit = readAhead_.Limit(kReadsPerWake);
  int reads = 0;
  while (reads < limit) {
    const long n = tap_->TryRead(readBuffer_.data(), readBuffer_.size());
    // A result of 0 means no frame is waiting.
    if (n == 0) break;
    ++reads;
    if (n < 0) {
      // A failing descriptor stays failed: reading on would only spin.
      readerStopped_ = true;
      note_({{"sn", sn_}, {"tap", tapName_}, {"note", "reading the TAP interface failed; the port reads no more"}});
      return;
    }
    const auto size = static_cast<std::size_t>(n);
    // An oversized frame still counts toward this wake-up's read limit; it is noted and dropped,
    // not sent in part.
    if (size > kMaxEthernetFrame) {
      ++count_.txOversized;
      note_({{"sn", sn_},
             {"tap", tapName_},
             {"frame_size", size},
             {"note", "frame of " + std::to_string(size) + " bytes exceeds " + std::to_string(kMaxEthernetFrame) +
                          ", dropped"}});
      continue;
    }
    ToPc(readBuffer_.data(), size);
  }
  readAhead_.EndTurn(reads, limit);
}

bool EthernetPort::Reading() const { return tap_ && !readerStopped_; }

void EthernetPort::ToPc(const std::uint8_t* frame, std::size_t size) {
  // The sequence number skips 0 when it wraps, so 0xFFFFFFFF is followed by 1; txSeq_ advances
  // only when some session took the frame, so the next frame reuses a number that was never sent.
  const std::uint32_t seq = txSeq_ + 1 == 0 ? 1 : txSeq_ + 1;
  if (ToSessions(EncodeNetDataFromModule(seq, frame, size)) == 0) {
    ++count_.txNoSession;
    note_({{"sn", sn_},
           {"tap", tapName_},
           {"frame_size", size},
           {"note", "not sent: no PC session attached, or the module is offline"}});
    return;
  }
  txSeq_ = seq;
  ++count_.txFrames;
  count_.txBytes += size;
}

nlohmann::ordered_json EthernetPort::Stats() const {
  nlohmann::ordered_json j;
  j["backend"] = tap_ ? "tap" : "null";
  if (tap_) j["tap"] = tapName_;
  j["mac"] = MacText(mac_);
  // plan stays null until a SET_IP has been answered.
  if (plan_) {
    j["plan"] = {{"ip", Dotted(plan_->ip)},
                 {"mask", Dotted(plan_->mask)},
                 {"ipmin", Dotted(plan_->ipMin)},
                 {"ipmax", Dotted(plan_->ipMax)}};
  } else {
    j["plan"] = nullptr;
  }
  j["set_ips"] = count_.setIps;
  j["set_ips_ignored"] = count_.setIpsIgnored;
  j["ignore_set_ip"] = ignoreSetIp_;
  j["port_infos"] = count_.portInfos;
  j["port_infos_ignored"] = count_.portInfosIgnored;
  j["ignore_port_info"] = ignorePortInfo_;
  j["configs_malformed"] = count_.configsMalformed;
  j["rx_frames"] = count_.rxFrames;
  j["rx_bytes"] = count_.rxBytes;
  j["rx_malformed"] = count_.rxMalformed;
  j["rx_write_failed"] = count_.rxWriteFailed;
  j["tx_frames"] = count_.txFrames;
  j["tx_bytes"] = count_.txBytes;
  j["tx_no_session"] = count_.txNoSession;
  j["tx_oversized"] = count_.txOversized;
  j["reading"] = Reading();
  return j;
}

}  // namespace murvik::sim
