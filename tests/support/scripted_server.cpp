/*
 * A UDP peer on loopback for tunnel client tests, with builders for the packets it sends. Every
 * datagram it receives makes its sender the peer, so Send answers whoever spoke last. Packet lays
 * down the 16-byte header and then the payload, and the other builders fill fixed-size payloads.
 * DeliverTo sends a packet, waits for the client's loop to have a posted task, and runs that task
 * from the caller. RegisterWith chains those steps through registration in order.
 */
#include "support/scripted_server.h"

#include <cstring>
#include <stdexcept>

#include "platform/manual_loop.h"
#include "tunnel/client.h"

namespace murvik::test {

using murvik::platform::SockAddrV4;

ScriptedServer::ScriptedServer() {
  // Binding to port 0 lets the system choose, and LocalPort reads the choice back.
  if (!socket_.Open() || !socket_.Bind(murvik::platform::Ipv4FromText("127.0.0.1"), 0))
    throw std::runtime_error("cannot bind the scripted server");
  port_ = socket_.LocalPort();
}

std::optional<Datagram> ScriptedServer::Next(int timeoutMs) {
  Datagram d;
  d.bytes.resize(2048);
  long n = socket_.Receive(d.bytes.data(), d.bytes.size(), &d.from, -1, timeoutMs);
  // A negative result, from a timeout or an error, gives nullopt.
  if (n < 0) return std::nullopt;
  d.bytes.resize(static_cast<std::size_t>(n));
  // The peer is updated on every datagram, including those NextOf skips.
  peer_ = d.from;
  return d;
}

std::optional<Datagram> ScriptedServer::NextOf(std::uint16_t command, int timeoutMs) {
  for (;;) {
    auto d = Next(timeoutMs);
    // Skips datagrams shorter than the 16-byte header or carrying another command. Each Next gets
    // the full timeout, so the total wait can run longer than timeoutMs.
    if (!d || (d->bytes.size() >= 16 && d->command() == command)) return d;
  }
}

// A datagram that does arrive is consumed and lost.
bool ScriptedServer::Quiet(int ms) { return !Next(ms).has_value(); }

void ScriptedServer::Send(const std::vector<std::uint8_t>& bytes) { SendTo(peer_, bytes); }

void ScriptedServer::SendTo(const SockAddrV4& to, const std::vector<std::uint8_t>& bytes) {
  socket_.SendTo(to, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Packet(std::uint16_t command, const std::vector<std::uint8_t>& payload,
                                 std::uint32_t sessionId, std::uint32_t seqId, std::uint32_t ioServerId) {
  std::vector<std::uint8_t> b(16 + payload.size());
  wire::WriteHeader(b.data(),
                    wire::Header{sessionId, ioServerId, seqId, command, static_cast<std::uint16_t>(payload.size())});
  if (!payload.empty()) std::memcpy(b.data() + 16, payload.data(), payload.size());
  return b;
}

std::vector<std::uint8_t> RegChallenge(std::uint32_t sessionId, const wire::Challenge& challenge) {
  std::vector<std::uint8_t> payload(128, 0);
  // The 32 challenge bytes sit at offset 96 of a zeroed 128-byte payload.
  std::memcpy(payload.data() + 96, challenge.data(), 32);
  return Packet(wire::REG_CHALLENGE, payload, sessionId);
}

std::vector<std::uint8_t> Redirect(const std::string& target) {
  // Seventeen zero bytes, then the target text and a closing zero; "h:1" gives a 21-byte payload.
  std::vector<std::uint8_t> payload(17, 0);
  payload.insert(payload.end(), target.begin(), target.end());
  payload.push_back(0);
  return Packet(wire::REDIRECT, payload);
}

std::vector<std::uint8_t> QueryAck(std::uint16_t first, std::uint16_t count, std::uint16_t total, std::uint32_t id) {
  // first, count and total sit at offsets 0, 2 and 4, bytes 6 and 7 stay zero, and id sits at
  // offset 8.
  std::vector<std::uint8_t> payload(12, 0);
  wire::Put16(payload.data(), first);
  wire::Put16(payload.data() + 2, count);
  wire::Put16(payload.data() + 4, total);
  wire::Put32(payload.data() + 8, id);
  return Packet(wire::QUERY_IOSERVER_ACK, payload);
}

std::vector<std::uint8_t> ParamAck(const std::string& devType, const std::string& devSubType, std::uint16_t firmware,
                                   std::uint8_t features) {
  std::vector<std::uint8_t> payload(35, 0);
  // Each name is cut to 15 bytes inside a 16-byte zeroed field, so a zero byte always follows it.
  std::memcpy(payload.data(), devType.data(), std::min<std::size_t>(devType.size(), 15));
  std::memcpy(payload.data() + 16, devSubType.data(), std::min<std::size_t>(devSubType.size(), 15));
  wire::Put16(payload.data() + 32, firmware);
  payload[34] = features;
  return Packet(wire::PARAM_ACK, payload);
}

std::vector<std::uint8_t> NakEx(std::uint16_t reason) {
  std::vector<std::uint8_t> payload(2);
  wire::Put16(payload.data(), reason);
  return Packet(wire::NAK_EX, payload);
}

bool DeliverTo(murvik::platform::ManualLoop& loop, ScriptedServer& server, const std::vector<std::uint8_t>& bytes) {
  server.Send(bytes);
  // Fails if the client posts nothing within 2 s.
  if (!loop.WaitForPosted(2000)) return false;
  loop.RunPending();
  return true;
}

bool RegisterWith(murvik::platform::ManualLoop& loop, ScriptedServer& server, TClient& session) {
  // The chain stops at the first step that fails. It ends with the state the client reports
  // compared against 4.
  return session.Start() && server.NextOf(wire::REGISTER) && DeliverTo(loop, server, RegChallenge(5, {})) &&
         server.NextOf(wire::REG_RESPONSE) && DeliverTo(loop, server, Packet(wire::REG_OK, {})) &&
         server.NextOf(wire::QUERY_IOSERVER) && session.RegState() == 4;
}

}  // namespace murvik::test
