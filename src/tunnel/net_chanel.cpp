/*
 * Carries Ethernet frames between a local TAP adapter and the module's network port. Open attaches
 * the adapter; the periodic tick then runs ConfigeChanel, sending SET_IP and, once acknowledged,
 * GET_PORT_INFO until OnCommandAck brings the module's MAC. SetUpAdapter reconfigures the adapter
 * with that MAC and reopens it later on the event loop, which puts the channel online in state 3.
 * Only then does FrameFromAdapter forward frames that pass Filter, while OnData writes the
 * module's frames to the adapter.
 */
#include "tunnel/net_chanel.h"

#include <cstdio>
#include <cstring>

#include "devices/ethernet_frame.h"
#include "devices/tap_port.h"
#include "diagnostics/server_log.h"
#include "platform/message_box.h"
#include "platform/net.h"
#include "tunnel/client.h"
#include "tunnel/wire_format.h"

namespace murvik {

namespace {
constexpr std::size_t TTapFrameLimit = 1560;  // the most one adapter read delivers
int AsInt(std::uint32_t v) { return static_cast<int>(v); }

// Range order: the fourth octet is the most significant, the first the least.
std::uint32_t RangeKey(std::uint32_t addr) {
  std::uint8_t b[4];
  std::memcpy(b, &addr, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
}  // namespace

bool NetFilterPasses(const NetPlan& p, std::uint32_t d) {
  if (p.NETMASK != 0xFFFFFFFFu && (d | p.NETMASK) == 0xFFFFFFFFu) return true;
  // A chosen device narrows the filter to its one address, ignoring subnet and range.
  if (p.hasSelectedDevice) return d == p.selectedDeviceIp;
  if ((d & p.NETMASK) != (p.IP & p.NETMASK)) return false;
  // A range of 0 to 0 stands for the whole subnet.
  if (p.IPMIN == 0 && p.IPMAX == 0) return true;
  std::uint32_t lo = RangeKey(p.IPMIN), hi = RangeKey(p.IPMAX), k = RangeKey(d);
  if (lo > hi) std::swap(lo, hi);
  return k >= lo && k <= hi;
}

TNetChanel::TNetChanel()
    : TChanel(kNetwork),
      IP(platform::Ipv4FromText("192.168.1.1")),
      NETMASK(platform::Ipv4FromText("255.255.255.0")),
      IPMIN(platform::Ipv4FromText("192.168.1.10")),
      IPMAX(platform::Ipv4FromText("192.168.1.10")) {
  // Network channels start enabled, with a one-address range at 192.168.1.10.
  USE = 1;
}

TNetChanel::~TNetChanel() {
  if (adapter_) adapter_->Close();
}

bool TNetChanel::Open(TClient* session) {
  open_ = false;
  IAdapterControl* control = ClientServices().adapters;
  // The adapter is created only when the control, the named adapter and the TAP factory all exist;
  // its reader thread feeds FrameFromAdapter.
  if (control != nullptr && control->AdapterExists(NETNAME) && TapDevices()) {
    adapter_ = TapDevices()(TapDeviceRequest{
        NETNAME, [this](const std::uint8_t* frame, std::size_t count) { FrameFromAdapter(frame, count); }, session});
  }
  if (!adapter_) {
    char text[512];
    std::snprintf(text, sizeof text, "未找到网卡\"%s\"", NETNAME.c_str());
    ShowError(text);
    return false;
  }
  session_ = session;
  bytesFromModule = 0;
  bytesToModule = 0;
  // Back to state 0, so the tick starts the handshake with SET_IP.
  configState_ = 0;
  configAttempts_ = 0;
  open_ = true;
  return true;
}

bool TNetChanel::Close() {
  if (!open_) return true;
  open_ = false;
  if (adapter_) {
    adapter_->Close();  // the reader thread has ended when this returns
    adapter_.reset();
  }
  session_ = nullptr;
  configState_ = 0;
  settingUp_ = false;
  if (IAdapterControl* control = ClientServices().adapters) {
    control->DisconnectAdapter(NETNAME);
    control->DisableAdapter(NETNAME);
  }
  return true;
}

void TNetChanel::Reset() {
  // Clearing settingUp_ also cancels a reopen still queued by SetUpAdapter.
  settingUp_ = false;
  configState_ = 0;
  configAttempts_ = 0;
}

void TNetChanel::OnTimer() {
  // No handshake step runs while the adapter is being set up, nor once online.
  if (USE != 0 && configState_ != 3 && !settingUp_) ConfigeChanel();
}

void TNetChanel::SendConfig(const std::vector<std::uint8_t>& packet) {
  std::vector<std::uint8_t> copy = packet;
  if (TClient* s = session_.load()) s->SendToModule(copy.data(), copy.size());
}

void TNetChanel::ConfigeChanel() {
  const std::uint32_t now = ClientServices().loop->Now();
  auto due = [&] { return configAttempts_ == 0 || platform::TickDiff(now, lastConfigSend_) >= 3000; };
  switch (configState_.load()) {
    case 0:
      configAttempts_ = 0;
      // Falls through so SET_IP goes out on this same tick.
      configState_ = 1;
      [[fallthrough]];
    case 1:
      // SET_IP repeats every three seconds with no limit until its ack arrives.
      if (due()) {
        SendConfig(wire::EncodeNetSetIp(IP, NETMASK, IPMIN, IPMAX));
        ++configAttempts_;
        lastConfigSend_ = now;
        LogF(3, "TNetChanel::ConfigeChanel(): SET_IP time=%d\r\n", AsInt(now));
      }
      break;
    case 2:
      // OnCommandAck zeroes the count on entering state 2, so GET_PORT_INFO gets five sends before
      // the handshake drops back to SET_IP.
      if (configAttempts_ >= 5) {
        configState_ = 0;  // SET_IP starts over on the next tick
        break;
      }
      if (due()) {
        SendConfig(wire::EncodeNetGetPortInfo());
        ++configAttempts_;
        lastConfigSend_ = now;
        LogF(3, "TNetChanel::ConfigeChanel(): GET_PORT_INFO time=%d\r\n", AsInt(now));
      }
      break;
    default: break;
  }
}

void TNetChanel::OnCommandAck(const std::uint8_t* packet, std::size_t size) {
  auto ack = wire::DecodeNetConfigAck(packet, size);
  if (!ack) return;
  // An ack counts only in the state that sent its request; a late SET_IP ack in state 2 is
  // ignored.
  if (configState_ == 1 && ack->operation == 0) {
    configAttempts_ = 0;
    configState_ = 2;
  } else if (configState_ == 2 && ack->operation == 1) {
    SetUpAdapter(ack->mac);
  }
}

void TNetChanel::SetUpAdapter(const std::array<std::uint8_t, 6>& mac) {
  moduleMac_ = mac;
  // Without an adapter only the MAC is kept and the state stays 2.
  if (!adapter_) return;
  IAdapterControl* control = ClientServices().adapters;
  adapter_->Close();
  if (control != nullptr) {
    control->ConnectAdapter(NETNAME);
    control->EnableAdapter(NETNAME);
  }
  adapter_->SetIpAddress(IP, NETMASK);
  adapter_->SetMtu(ClientServices().mtu);
  const std::string macText = ethernet::MacText(mac);
  adapter_->SetMacAddress(&macText);
  // The restart makes the new settings take effect.
  if (control != nullptr) {
    control->DisconnectAdapter(NETNAME);
    control->ConnectAdapter(NETNAME);
    control->DisableAdapter(NETNAME);
    control->EnableAdapter(NETNAME);
  }
  // round ties this reopen to this call: a later SetUpAdapter bumps setUpRound_, and Reset or
  // Close clears settingUp_, so a stale reopen returns untouched.
  auto reopen = [this, round = ++setUpRound_, macText] {
    if (!settingUp_ || round != setUpRound_ || !adapter_) return;
    settingUp_ = false;
    // A failed open leaves state 2 with settingUp_ cleared, so the tick resumes GET_PORT_INFO and
    // its ack runs the setup again.
    if (adapter_->Open()) {
      configState_ = 3;
      LogF(3, "TNetChanel: adapter %s online, MAC %s\r\n", NETNAME.c_str(), macText.c_str());
    }
  };
  // Set before the direct call below, since reopen returns early while settingUp_ is false.
  settingUp_ = true;
  if (control == nullptr) {
    reopen();
    return;
  }
  platform::EventLoop* loop = ClientServices().loop;
  // The weak pointer expires with the channel, so a reopen posted after destruction does nothing.
  control->AfterQueuedCommands([loop, reopen, alive = std::weak_ptr<int>(alive_)] {
    loop->Post([reopen, alive] {
      if (!alive.expired()) reopen();
    });
  });
}

namespace {
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

const char* IcmpTypeName(std::uint8_t type) {
  switch (type) {
    case 0: return "ICMP_TYPE_ECHO_REPLY";
    case 3: return "ICMP_TYPE_DEST_UNREACHABLE";
    case 4: return "ICMP_TYPE_SOURCE_QUENCH";
    case 5: return "ICMP_TYPE_REDIRECT";
    case 8: return "ICMP_TYPE_ECHO_REQUEST";
    case 11: return "ICMP_TYPE_TIME_EXCEEDED";
    case 12: return "ICMP_TYPE_PARAM_PROBLEM";
    case 13: return "ICMP_TYPE_TIMESTAMP_REQUEST";
    case 14: return "ICMP_TYPE_TIMESTAMP_REPLY";
    case 15: return "ICMP_TYPE_INFO_REQUEST";
    case 16: return "ICMP_TYPE_INFO_REPLY";
    default: return "unknown";
  }
}

constexpr std::size_t kEthHeader = 14;
constexpr std::size_t kIpv4Header = 20;  // options are not looked at

void LogProtocolLine(const std::uint8_t* f, std::size_t n) {
  // Byte 9 of the IPv4 header is the protocol number; the caller has checked the frame holds the
  // 20-byte header.
  switch (f[kEthHeader + 9]) {
    case 1:
      if (n >= kEthHeader + kIpv4Header + 8) {
        const std::uint8_t* icmp = f + kEthHeader + kIpv4Header;
        // The ICMP identifier and sequence number sit at offsets 4 and 6 of its 8-byte header.
        LogF(1, "--Protocol:ICMP,type=%s, ID=%d,SeqNum=%d", IcmpTypeName(icmp[0]), Be16(icmp + 4), Be16(icmp + 6));
      }
      break;
    case 17: Log(1, "--Protocol:UDP"); break;
    case 6: Log(1, "--Protocol:TCP"); break;
    default: break;
  }
}

void LogArpLine(const std::uint8_t* f, std::size_t n) {
  // 28 bytes is an ARP body for IPv4 over Ethernet; sender and target addresses sit at offsets 14
  // and 24.
  if (n < kEthHeader + 28) return;
  const std::uint8_t* a = f + kEthHeader;
  const std::uint16_t op = Be16(a + 6);
  const char* opName = op == 1 ? "ARP_OPCODE_ARP_REQUEST" : op == 2 ? "ARP_OPCODE_ARP_REPLY" : "unknown";
  LogF(1, "--hrd=%d,pro=%d,op=%s,spa=%d.%d.%d.%d,tpa=%d.%d.%d.%d", Be16(a), Be16(a + 2), opName, a[14], a[15], a[16],
       a[17], a[24], a[25], a[26], a[27]);
}
}  // namespace

void TNetChanel::FrameFromAdapter(const std::uint8_t* f, std::size_t n) {
  if (configState_ != 3 || n < kEthHeader) return;
  const std::uint16_t type = Be16(f + 12);
  switch (type) {
    case 0x0800: {
      if (n < kEthHeader + kIpv4Header) return;  // no destination to filter on
      std::uint32_t d;
      // The destination at frame offset 30 is copied unconverted, keeping the network byte order
      // Filter expects.
      std::memcpy(&d, f + 30, 4);
      if (!Filter(d)) {
        LogF(3, "Net Chanel: src=%d.%d.%d.%d,dst=%d.%d.%d.%d, ignored", f[26], f[27], f[28], f[29], f[30], f[31], f[32],
             f[33]);
        return;
      }
      break;
    }
    // RARP and IPv6 are never forwarded; ARP and other types pass without filtering.
    case 0x8035: Log(1, "Net Chanel Out: ETH_TYPE_RARP"); return;
    case 0x86DD: Log(1, "Net Chanel Out: ETH_TYPE_IPV6"); return;
    default: break;
  }
  std::uint8_t out[wire::kHeaderSize + 2 + TTapFrameLimit];
  const std::size_t size = wire::EncodeNetData(out, sizeof out, NextSeqId(), kPortField, f, n);
  if (size != 0) {  // else larger than a datagram can carry
    // Counted only for frames that were encoded.
    bytesToModule = bytesToModule + static_cast<double>(n);
    if (TClient* s = session_.load()) s->SendToModule(out, size);
  }
  // Logged once the frame is on its way: each line is a datagram to the log viewer when one
  // listens, and the frame need not wait for them.
  if (type == 0x0800) {
    LogF(1, "Net Chanel Out: ETH_TYPE_IPV4 src=%d.%d.%d.%d,dst=%d.%d.%d.%d, past", f[26], f[27], f[28], f[29], f[30],
         f[31], f[32], f[33]);
    LogProtocolLine(f, n);
  } else if (type == 0x0806) {
    Log(1, "Net Chanel Out: ETH_TYPE_ARP");
    LogArpLine(f, n);
  }
}

void TNetChanel::OnData(std::uint8_t* packet, std::size_t size) {
  if (!open_) return;
  auto data = wire::DecodeNetData(packet, size);
  if (!data) return;
  // Counted at the module's length, before any VLAN tag is removed.
  bytesFromModule = bytesFromModule + static_cast<double>(data->size);
  std::size_t n = data->size;
  if (ethernet::IsVlanTagged(data->frame, n)) {
    if (n < 18) return;  // too short to hold the tag it announces
    // The adapter receives the frame without its tag; n becomes the shortened length.
    n = ethernet::RemoveVlanTag(data->frame, n);
  }
  if (adapter_) adapter_->Write(data->frame, n);
}

const TNetDevice* TNetChanel::SelectedDevice() const {
  // 1-based: with three devices, 2 selects devices[1], while 0 or 4 give nullptr.
  if (selectedDevice < 1 || static_cast<std::size_t>(selectedDevice) > devices.size()) return nullptr;
  return devices[static_cast<std::size_t>(selectedDevice) - 1].get();
}

bool TNetChanel::Filter(std::uint32_t d) const {
  // hasSelectedDevice follows the number alone, so an out-of-range selection still skips the
  // subnet and range checks.
  NetPlan plan{IP, NETMASK, IPMIN, IPMAX, 0, selectedDevice >= 1};
  if (const TNetDevice* dev = SelectedDevice()) plan.selectedDeviceIp = dev->IP;
  // A selection that names no device lets nothing through but broadcasts.
  else if (plan.hasSelectedDevice)
    plan.selectedDeviceIp = 0;
  return NetFilterPasses(plan, d);
}

bool TNetChanel::CopySettingsTo(TChanel* target) const {
  auto* t = dynamic_cast<TNetChanel*>(target);
  if (t == nullptr) return false;
  t->USE = USE;
  t->IP = IP;
  t->NETMASK = NETMASK;
  t->IPMIN = IPMIN;
  t->IPMAX = IPMAX;
  // Devices are deep-copied so the target owns its own list; NETNAME is not copied, so the target
  // keeps its adapter name.
  t->selectedDevice = selectedDevice;
  t->devices.clear();
  for (const auto& d : devices) t->devices.push_back(std::make_unique<TNetDevice>(*d));
  return true;
}

}  // namespace murvik
