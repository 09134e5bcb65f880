/*
 * Runs the login server and the optional relay as two UDP sockets sharing one session table and
 * one module list. Datagrams read in OnReadable go to Handle, which checks their size, routes
 * registration to OnRegister or OnRegResponse and everything else to OnSessionPacket, records the
 * rx line, then sends the reply at once or after a timer. Traffic from a module's serial and
 * Ethernet backends goes the other way: their sinks stamp the module's Id and fan the packet out
 * to every live session of that module through SendToSessions. Open must succeed before any
 * reading, and every send passes through Send, where the fault injector may drop or duplicate it.
 */
#include "server.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ethernet_port.h"
#include "platform/poll_loop.h"
#include "serial_port.h"
#include "tunnel/wire_format.h"

namespace murvik::sim {

namespace {

// Returned by ModuleIndex when no module has the SN; the largest size_t can never be a valid
// index.
constexpr std::size_t kNoModule = static_cast<std::size_t>(-1);
// At most this many delayed replies wait at a time; more are dropped, so that a flood of probes
// cannot grow the timers without bound.
constexpr std::uint64_t kMaxWaitingReplies = 10000;

// Commands that target one module and so must carry its IOServer id; together with QUERY_IOSERVER,
// ECHO and NAK they are the only commands OnSessionPacket accepts from a PC.
bool IsModuleAddressed(std::uint16_t command) {
  switch (command) {
    case cmd::PING:
    case cmd::QUERY_PARAM:
    case cmd::QUERY_INFO:
    case cmd::COM_DATA:
    case cmd::COM_DATA_ACK:
    case cmd::COM_CONFIG:
    case cmd::NET_DATA:
    case cmd::NET_CONFIG: return true;
    default: return false;
  }
}

// Uses += rather than =, so two command codes that map to the same name have their counts summed.
std::map<std::string, std::uint64_t> ByName(const std::map<std::uint16_t, std::uint64_t>& byCommand) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [command, count] : byCommand) out[CommandName(command)] += count;
  return out;
}

// Gives the key of the refusals counter, e.g. reason 3 yields "NAK_EX 3", the same form OnRegister
// uses for "NAK_EX 1".
std::string RefusalName(const Refusal& r) { return r.plainNak ? "NAK" : "NAK_EX " + std::to_string(r.reason); }

}  // namespace

// The session table and the fault injector get the same seed, and the session timeout goes from
// seconds to milliseconds. Modules are held by unique_ptr, so the Module* captured by the port
// sinks stays valid however the vector grows.
Simulator::Simulator(Options options, platform::EventLoop& loop)
    : options_(std::move(options)),
      loop_(loop),
      sessions_(options_.seed, options_.sessionTimeoutS * 1000u),
      faults_(options_.seed, options_.dropPct, options_.dupPct) {
  for (const auto& m : options_.modules) modules_.push_back(std::make_unique<Module>(m));
}

// Steps run in order and stop at the first failure, leaving anything already opened open. The
// recorder opens before OpenPorts so that SetRecording sees whether recording is on.
bool Simulator::Open(std::string& error) {
  auto addr = platform::ParseIpv4(options_.bind);
  if (!addr) {
    error = "bad --bind address '" + options_.bind + "'";
    return false;
  }
  // errno is read straight after the failing Open or Bind, before any other call can change it;
  // the receive buffer is then set to 1 << 20 bytes (1 MiB).
  auto open = [&](platform::UdpSocket& s, std::uint16_t port, const char* what) {
    if (!s.Open() || !s.Bind(*addr, port)) {
      error = std::string("cannot listen for the ") + what + " on " + options_.bind + ":" + std::to_string(port) +
              ": " + std::strerror(errno);
      return false;
    }
    s.SetReceiveBuffer(1 << 20);
    return true;
  };
  if (!open(login_, options_.loginPort, "login server")) return false;
  if (options_.relayPort && !open(relay_, *options_.relayPort, "relay")) return false;
  if (!options_.recordPath.empty() && !recorder_.Open(options_.recordPath)) {
    error = "cannot write " + options_.recordPath + ": " + std::strerror(errno);
    return false;
  }
  return OpenPorts(error);
}

bool Simulator::OpenPorts(std::string& error) {
  for (auto& owned : modules_) {
    Module* m = owned.get();
    // Slots 0..2 are COM1..COM3 serial ports; slot 3 is the Ethernet port.
    for (int ch = 0; ch < 3; ++ch) {
      const std::string& kind = m->Config().com[static_cast<std::size_t>(ch)];
      if (kind == "none") continue;
      auto device = MakeSerialDevice(kind, error);
      if (!device) {
        error = "module " + m->Sn() + " COM" + std::to_string(ch + 1) + ": " + error;
        return false;
      }
      auto port = std::make_unique<SerialPort>(ch, m->Config().comAck, std::move(device));
      // Overwrites bytes 4..7 with the module's Id, lowest byte first (Id 0x01020304 gives 04 03
      // 02 01); SendToSessions fills bytes 0..3 with each session id and returns how many sessions
      // were sent to.
      port->SetSink([this, m](Bytes packet) {
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(m->Id() >> (8 * i));
        return SendToSessions(*m, std::move(packet), false);
      });
      port->SetRecording(recorder_.IsOpen());
      m->Ports()[static_cast<std::size_t>(ch)].backend = std::move(port);
    }
    // Skips only the Ethernet setup; the serial ports of this module are already built.
    if (m->Config().eth == "none") continue;
    // Tap events reported by the port are written to the record file as "tap" notes.
    auto eth = EthernetPort::Make(
        m->Config(), [this](nlohmann::ordered_json fields) { recorder_.WriteNote("tap", fields); }, error);
    if (!eth) {
      error = "module " + m->Sn() + " " + error;
      return false;
    }
    eth->SetSink([this, m](Bytes packet) -> std::size_t {
      // An offline module hears nothing on its port and so has nothing to pass on.
      if (!m->online()) return 0;
      for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(m->Id() >> (8 * i));
      return SendToSessions(*m, std::move(packet), false);
    });
    eth->SetRecording(recorder_.IsOpen());
    m->Ports()[3].backend = std::move(eth);
  }
  return true;
}

// One timestamp is taken and shared by every backend for this tick.
void Simulator::Tick() {
  const std::uint64_t now = platform::MonotonicMs();
  for (auto& m : modules_)
    for (auto& p : m->Ports())
      if (p.backend) p.backend->OnTick(now);
}

// Only backends with an open descriptor are listed; the pointers stay owned by the modules.
std::vector<std::pair<int, PortBackend*>> Simulator::PortFds() {
  std::vector<std::pair<int, PortBackend*>> out;
  for (auto& m : modules_)
    for (auto& p : m->Ports())
      if (p.backend && p.backend->Fd() >= 0) out.emplace_back(p.backend->Fd(), p.backend.get());
  return out;
}

// dynamic_cast tells serial and Ethernet backends apart; a port with an empty device path or tap
// name produces no line.
std::vector<std::string> Simulator::Announcements() {
  std::vector<std::string> out;
  for (auto& m : modules_) {
    for (auto& p : m->Ports()) {
      auto* serial = dynamic_cast<SerialPort*>(p.backend.get());
      if (serial != nullptr && !serial->Device().Path().empty())
        out.push_back("PTY COM" + std::to_string(p.channel + 1) + " " + serial->Device().Path());
      auto* eth = dynamic_cast<EthernetPort*>(p.backend.get());
      if (eth != nullptr && !eth->TapName().empty())
        out.push_back("ETH " + m->Sn() + " tap=" + eth->TapName() + " mac=" + MacText(eth->PortMac()));
    }
  }
  return out;
}

// The channel is range-checked before indexing, so an out-of-range channel gets the same error as
// a slot with no serial backend; the offline check comes only after a backend is found.
bool Simulator::SendSerial(Module& m, int channel, const Bytes& data, std::string& error) {
  auto* serial = channel >= 0 && channel < 3
                     ? dynamic_cast<SerialPort*>(m.Ports()[static_cast<std::size_t>(channel)].backend.get())
                     : nullptr;
  if (serial == nullptr) {
    error = "COM" + std::to_string(channel + 1) + " has no serial backend";
    return false;
  }
  if (!m.online()) {
    error = "module offline";
    return false;
  }
  return serial->SendToPc(data.data(), data.size(), error);
}

// Only slot 3 can hold the Ethernet backend.
bool Simulator::IgnoreNetConfig(Module& m, bool setIp, std::uint32_t n, std::string& error) {
  auto* eth = dynamic_cast<EthernetPort*>(m.Ports()[3].backend.get());
  if (eth == nullptr) {
    error = "module " + m.Sn() + " has no Ethernet port";
    return false;
  }
  if (setIp)
    eth->IgnoreSetIp(n);
  else
    eth->IgnorePortInfo(n);
  return true;
}

// Gives 0 for a socket that is not open, such as the relay when none is configured.
std::uint16_t Simulator::Port(ServerKind kind) const {
  const auto& s = Socket(kind);
  return s.IsOpen() ? s.LocalPort() : 0;
}

// Linear search; the first module with a matching SN wins.
std::size_t Simulator::ModuleIndex(const std::string& sn) const {
  for (std::size_t i = 0; i < modules_.size(); ++i)
    if (modules_[i]->Sn() == sn) return i;
  return kNoModule;
}

Module* Simulator::FindModule(const std::string& sn) {
  std::size_t i = ModuleIndex(sn);
  return i == kNoModule ? nullptr : modules_[i].get();
}

// 12 when at least one live session belongs to the module, 2 when online with none, 0 when offline
// regardless of sessions.
std::vector<std::pair<std::string, std::int32_t>> Simulator::LiveStates() {
  const std::uint64_t now = platform::MonotonicMs();
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    const Module& m = *modules_[i];
    out.emplace_back(m.Sn(), !m.online() ? 0 : sessions_.OfModule(i, now).empty() ? 2 : 12);
  }
  return out;
}

// A configured redirect text wins; otherwise the relay's bound port on loopback.
std::string Simulator::RedirectText() const {
  if (options_.redirectText) return *options_.redirectText;
  return "127.0.0.1:" + std::to_string(Port(ServerKind::Relay));
}

// The buffer is static and shared by both servers, which works because Handle finishes with it
// before the next receive. The loop stops at the first failed TryReceive or at the cap the
// ReadAhead object gives from 256, and EndTurn is told how many reads were used against that cap.
void Simulator::OnReadable(ServerKind kind) {
  // Big enough that an oversized datagram is seen whole and fails the size check honestly.
  static std::uint8_t buf[65536];
  auto& socket = Socket(kind);
  auto& readAhead = kind == ServerKind::Login ? loginReadAhead_ : relayReadAhead_;
  const int limit = readAhead.Limit(256);  // bounded, so standard input is not starved
  int reads = 0;
  while (reads < limit) {
    platform::SockAddrV4 peer;
    long n = socket.TryReceive(buf, sizeof buf, &peer);
    if (n < 0) break;
    ++reads;
    Handle(kind, peer, buf, static_cast<std::size_t>(n));
  }
  readAhead.EndTurn(reads, limit);
}

// rx is counted before the size check, so bad datagrams are included in rx. A reply with no
// packets, whether malformed, refused silently or dropped by Delay, counts as ignored.
void Simulator::Handle(ServerKind kind, const platform::SockAddrV4& peer, const std::uint8_t* data, std::size_t size) {
  ++stats_.rx;
  const char* server = ServerName(kind);
  if (!SizeMatches(data, size)) {
    ++stats_.bad;
    RecordFlags flags;
    flags.bad = true;
    flags.note = size < kHeader ? "shorter than the header" : "size differs from 16 + length";
    recorder_.Write("rx", server, peer, data, size, flags);
    return;
  }
  const Head head = *ReadHead(data, size);
  ++stats_.rxByCommand[head.command];

  Reply reply;
  // REGISTER and REG_RESPONSE reaching the relay are not processed; they get only a note and no
  // reply.
  if (head.command == cmd::REGISTER || head.command == cmd::REG_RESPONSE) {
    if (kind != ServerKind::Login)
      reply.note = "registration belongs to the login server";
    else if (head.command == cmd::REGISTER)
      reply = OnRegister(peer, data, size);
    else
      reply = OnRegResponse(data, size);
  } else {
    reply = OnSessionPacket(kind, peer, head, data, size);
  }
  if (reply.packets.empty()) ++stats_.ignored;
  // The delay is recorded only when packets are still left to send.
  if (reply.delayMs != 0 && !reply.packets.empty()) reply.fields["reply_delay_ms"] = reply.delayMs;

  RecordFlags flags;
  flags.note = reply.note;
  flags.fields = std::move(reply.fields);
  // The rx line is written before any reply is sent, so in the record it always comes before the
  // tx lines it caused.
  recorder_.Write("rx", server, peer, data, size, flags);
  if (reply.delayMs != 0) {
    SendLater(kind, peer, std::move(reply.packets), reply.delayMs);
    return;
  }
  for (const auto& p : reply.packets) Send(kind, peer, p);
}

// The check counts packets, not replies: with 9999 waiting, a reply of 2 packets gives 10001 >
// 10000 and is dropped. TakeDelay is called only for replies that will wait; waiting itself is
// raised later in SendLater.
void Simulator::Delay(ReplyShaping& shaping, Reply& r) {
  if (shaping.delayMs() == 0) return;
  if (stats_.waiting + r.packets.size() > kMaxWaitingReplies) {
    r.packets.clear();
    r.note = "reply dropped: " + std::to_string(stats_.waiting) + " delayed replies already wait";
    r.fields["reply_dropped"] = true;
    return;
  }
  r.delayMs = shaping.TakeDelay();
}

// waiting is raised when the timer is set and lowered when it fires; the peer and packets are
// captured by value so they outlive the caller, and delayMs is passed on for the tx record.
void Simulator::SendLater(ServerKind kind, const platform::SockAddrV4& peer, std::vector<Bytes> packets,
                          std::uint32_t delayMs) {
  if (packets.empty()) return;
  stats_.waiting += packets.size();
  loop_.AddTimer(
      delayMs,
      [this, kind, peer, packets = std::move(packets), delayMs] {
        stats_.waiting -= packets.size();
        for (const auto& p : packets) Send(kind, peer, p, delayMs);
      },
      false);
}

// A malformed REGISTER gets no reply. An unknown SN gets NAK_EX reason 1 with sid 0, since no
// session exists yet; a known one creates an unauthorized session and answers with its id and
// challenge.
Simulator::Reply Simulator::OnRegister(const platform::SockAddrV4& peer, const std::uint8_t* data, std::size_t size) {
  Reply r;
  std::string why;
  auto req = DecodeRegister(data, size, why);
  if (!req) {
    r.note = "malformed REGISTER: " + why;
    return r;
  }
  const std::size_t index = ModuleIndex(req->sn);
  if (index == kNoModule) {
    ++stats_.refusals["NAK_EX 1"];
    r.note = "unknown SN " + req->sn;
    r.packets.push_back(EncodeNakEx(0, 1));
    return r;
  }
  const Session& s = sessions_.Create(index, req->clientName, peer, platform::MonotonicMs());
  r.packets.push_back(EncodeRegChallenge(s.sid, s.challenge));
  return r;
}

// The session is refreshed as soon as it is found, even if the response is then refused. Checks
// run in order: SN, digest, configured refusal, module held by another PC; each refusal sends its
// NAK and ends the session, and a mismatched SN only gets a note.
Simulator::Reply Simulator::OnRegResponse(const std::uint8_t* data, std::size_t size) {
  Reply r;
  std::string why;
  auto resp = DecodeRegResponse(data, size, why);
  if (!resp) {
    r.note = "malformed REG_RESPONSE: " + why;
    return r;
  }
  const std::uint64_t now = platform::MonotonicMs();
  Session* s = sessions_.Find(resp->sid, now);
  if (s == nullptr) {
    r.note = "unknown session";
    return r;
  }
  s->lastHeardMs = now;
  Module& m = *modules_[s->module];
  if (resp->sn != m.Sn()) {
    r.note = "SN " + resp->sn + " differs from the REGISTER's " + m.Sn();
    return r;
  }
  const wire::Digest expected = wire::ChallengeDigest(s->challenge, m.Config().password);
  // Captures r by reference, fills it, ends the session and returns a copy of r for the caller to
  // return.
  auto refuse = [&](const Refusal& how, const std::string& note) {
    ++stats_.refusals[RefusalName(how)];
    r.note = note;
    r.packets.push_back(how.plainNak ? EncodeNak(resp->sid) : EncodeNakEx(resp->sid, how.reason));
    sessions_.End(resp->sid);
    return r;
  };
  if (std::memcmp(expected.data(), resp->digest.data(), expected.size()) != 0)
    return refuse(Refusal{false, 3}, "wrong digest");
  if (m.Config().refuse) return refuse(*m.Config().refuse, "refusal configured");
  if (sessions_.HeldByOther(*s, now)) return refuse(Refusal{false, 15}, "module held by another PC");

  // On success, older sessions of the same PC end and every port backend of the module is told of
  // the new session before the PC is redirected to the relay or accepted here.
  s->authorized = true;
  sessions_.EndOlderOfSamePc(*s);
  for (auto& port : m.Ports())
    if (port.backend) port.backend->OnNewSession();
  if (HasRelay()) {
    r.packets.push_back(EncodeRedirect(resp->sid, RedirectText()));
  } else {
    r.packets.push_back(EncodeRegOk(resp->sid));
  }
  return r;
}

// Unknown commands are turned away before any session lookup. A datagram with a live sid refreshes
// its time, peer and server even before authorization, so a session follows the PC from the login
// server to the relay. NAK is honoured before the authorization check, and the control plane is
// answered only by the server that Serves reports.
Simulator::Reply Simulator::OnSessionPacket(ServerKind kind, const platform::SockAddrV4& peer, const Head& head,
                                            const std::uint8_t* data, std::size_t size) {
  Reply r;
  const bool known = head.command == cmd::QUERY_IOSERVER || head.command == cmd::ECHO || head.command == cmd::NAK ||
                     IsModuleAddressed(head.command);
  if (!known) {
    r.note = "not a command the PC sends";
    return r;
  }
  const std::uint64_t now = platform::MonotonicMs();
  Session* s = sessions_.Find(head.sid, now);
  if (s == nullptr) {
    r.note = "unknown session";
    return r;
  }
  s->lastHeardMs = now;
  s->peer = peer;
  s->server = kind;
  std::string why;
  if (head.command == cmd::NAK) {
    if (!DecodeBare(data, size, why)) {
      r.note = "malformed NAK: " + why;
      return r;
    }
    ++stats_.goodbyes;
    sessions_.End(head.sid);
    r.note = "goodbye";
    return r;
  }
  if (!s->authorized) {
    r.note = "session not registered";
    return r;
  }
  if (!Serves(kind)) {
    r.note = "the relay serves this session";
    return r;
  }
  Module& m = *modules_[s->module];
  // Offline, a query past the first entry or for zero entries, and the first page each get a
  // different ack; only the first page of an online module carries its Id.
  if (head.command == cmd::QUERY_IOSERVER) {
    auto q = DecodeQueryIOServer(data, size, why);
    if (!q) {
      r.note = "malformed QUERY_IOSERVER: " + why;
    } else if (!m.online()) {
      r.packets.push_back(EncodeQueryIOServerAck(head.sid, q->first, 0, 0, 0));
    } else if (q->first > 0 || q->maxCount == 0) {
      r.packets.push_back(EncodeQueryIOServerAck(head.sid, q->first, 0, 1, 0));
    } else {
      r.packets.push_back(EncodeQueryIOServerAck(head.sid, 0, 1, 1, m.Id()));
    }
    return r;
  }
  // ECHO must carry IOServer id 0; the echo shaping may drop the ack or delay it.
  if (head.command == cmd::ECHO) {
    if (!DecodeBare(data, size, why)) {
      r.note = "malformed ECHO: " + why;
    } else if (head.ioServerId != 0) {
      r.note = "ECHO with an IOServer id";
    } else if (m.echo.TakeDrop()) {
      r.note = "ECHO_ACK dropped (echo drop)";
      r.fields["reply_dropped"] = true;
    } else {
      r.packets.push_back(EncodeEchoAck(head.sid, head.seq));
      Delay(m.echo, r);
    }
    return r;
  }
  // Every command left here is module-addressed and must carry this module's Id.
  if (head.ioServerId != m.Id()) {
    r.note = "wrong IOServer id " + std::to_string(head.ioServerId);
    return r;
  }
  // When Answer gives no packet list, r stays empty and is counted as ignored; only PING answers
  // go through ping shaping.
  if (auto answers = m.Answer(head, data, size, r.note, r.fields)) {
    r.packets = std::move(*answers);
    if (head.command == cmd::PING) Delay(m.ping, r);
  }
  return r;
}

// The fault injector decides once per packet. A dropped packet is still recorded with the dropped
// flag; a duplicated one is sent, counted and recorded twice. txByCommand counts only packets
// whose head can be read.
void Simulator::Send(ServerKind kind, const platform::SockAddrV4& peer, const Bytes& packet, std::uint32_t delayedMs) {
  const char* server = ServerName(kind);
  const Fate fate = faults_.Next();
  RecordFlags flags;
  if (delayedMs != 0) flags.fields["delayed_ms"] = delayedMs;
  if (fate == Fate::Drop) {
    ++stats_.dropped;
    flags.dropped = true;
    recorder_.Write("tx", server, peer, packet.data(), packet.size(), flags);
    return;
  }
  const int copies = fate == Fate::SendTwice ? 2 : 1;
  if (copies == 2) ++stats_.duplicated;
  for (int i = 0; i < copies; ++i) {
    Socket(kind).SendTo(peer, packet.data(), packet.size());
    ++stats_.tx;
    if (auto h = ReadHead(packet.data(), packet.size())) ++stats_.txByCommand[h->command];
    recorder_.Write("tx", server, peer, packet.data(), packet.size(), flags);
  }
}

// Bytes 0..3 get each session id, lowest byte first (sid 0x0000ABCD gives CD AB 00 00). Sessions
// to end are collected and ended only after the loop, so the target pointers stay valid while
// sending.
std::size_t Simulator::SendToSessions(Module& m, Bytes packet, bool endSessions) {
  std::size_t index = ModuleIndex(m.Sn());
  auto targets = sessions_.OfModule(index, platform::MonotonicMs());
  std::vector<std::uint32_t> ended;
  for (Session* s : targets) {
    // Sent before the next session's id goes in, so one buffer serves them all.
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(s->sid >> (8 * i));
    Send(s->server, s->peer, packet);
    if (endSessions) ended.push_back(s->sid);
  }
  for (auto sid : ended) sessions_.End(sid);
  return targets.size();
}

// The module goes offline first, then each session gets IOSERVER_LOST; the sessions themselves
// stay.
std::size_t Simulator::SetOffline(Module& m) {
  m.SetOnline(false);
  return SendToSessions(m, EncodeIOServerLost(0), false);
}

std::size_t Simulator::SendLost(Module& m) { return SendToSessions(m, EncodeIOServerLost(0), false); }

// Unlike SendLost, both NAK forms end every session they reach.
std::size_t Simulator::SendNak(Module& m) { return SendToSessions(m, EncodeNak(0), true); }

std::size_t Simulator::SendNakEx(Module& m, std::uint16_t reason) {
  return SendToSessions(m, EncodeNakEx(0, reason), true);
}

// Expire's result is added, so expired counts across every sweep.
void Simulator::Sweep() { stats_.expired += sessions_.Expire(platform::MonotonicMs()); }

// The top-level "sessions" counts live authorized sessions, while each module's "sessions" counts
// all its live sessions from OfModule.
std::string Simulator::StatsJson() {
  const std::uint64_t now = platform::MonotonicMs();
  nlohmann::ordered_json j;
  j["rx"] = stats_.rx;
  j["tx"] = stats_.tx;
  j["dropped"] = stats_.dropped;
  j["duplicated"] = stats_.duplicated;
  j["bad"] = stats_.bad;
  j["ignored"] = stats_.ignored;
  j["goodbyes"] = stats_.goodbyes;
  j["expired"] = stats_.expired;
  j["waiting"] = stats_.waiting;
  j["sessions"] = sessions_.LiveAuthorized(now);
  j["rx_by_cmd"] = ByName(stats_.rxByCommand);
  j["tx_by_cmd"] = ByName(stats_.txByCommand);
  j["refusals"] = stats_.refusals;
  auto mods = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    const Module& m = *modules_[i];
    nlohmann::ordered_json jm;
    jm["sn"] = m.Sn();
    jm["id"] = m.Id();
    jm["online"] = m.online();
    jm["muted"] = m.muted();
    jm["sessions"] = sessions_.OfModule(i, now).size();
    jm["pings"] = m.pings;
    jm["pings_ignored"] = m.pingsIgnored;
    jm["echo"] = m.echo.Stats();
    jm["ping"] = m.ping.Stats();
    jm["info"] = m.Config().info;
    auto ports = nlohmann::ordered_json::array();
    // Only serial ports go into "ports"; the Ethernet port is reported apart as "eth", null when
    // absent.
    for (const auto& p : modules_[i]->Ports())
      if (p.backend && p.kind == Port::Serial) ports.push_back(p.backend->Stats());
    jm["ports"] = ports;
    const auto& eth = modules_[i]->Ports()[3].backend;
    jm["eth"] = eth ? eth->Stats() : nlohmann::ordered_json(nullptr);
    mods.push_back(jm);
  }
  j["modules"] = mods;
  return j.dump();
}

}  // namespace murvik::sim
