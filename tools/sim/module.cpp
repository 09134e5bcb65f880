/*
 * Emulates the replies of one module. Answer stays silent for every packet while the module is
 * offline, answers PING, QUERY_PARAM and QUERY_INFO itself from the configuration and the ping
 * shaping, and hands any other command to the backend of the port that PortFor picks. Each backend
 * answer is then stamped with the packet's session id and the module's id. The four ports start
 * without backends; they are filled through Ports().
 */
#include "module.h"

namespace murvik::sim {

Module::Module(ModuleConfig config)
    : config_(std::move(config)),
      online_(config_.online),
      ports_{Port{Port::Serial, 0, nullptr}, Port{Port::Serial, 1, nullptr}, Port{Port::Serial, 2, nullptr},
             Port{Port::Ethernet, 0, nullptr}} {
  // The echo and ping shaping take their delay and drop count from the configuration.
  echo.SetDelay(config_.echoDelayMs);
  echo.SetDrop(config_.echoDrop);
  ping.SetDelay(config_.pingDelayMs);
  ping.SetDrop(config_.pingDrop);
}

namespace {

// A type text may carry an LF (a test of odd texts), which would shift the numbered lines.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace

std::string Module::InfoText() const {
  std::string text;
  for (int i = 0; i < kFirstInfoLine; ++i) {
    switch (i) {
      case 0: text += "SN=" + config_.sn; break;
      case 1: text += "DevType=" + OneLine(config_.devType); break;
      case 2: text += "DevSubType=" + OneLine(config_.devSubType); break;
      case 3:
        // Firmware counts tenths: 31 gives V3.1, 105 gives V10.5.
        text += "Firmware=V" + std::to_string(config_.firmware / 10) + "." + std::to_string(config_.firmware % 10);
        break;
      // The lines from 4 up to kFirstInfoLine - 1 read item4=0, item5=0 and so on.
      default: text += "item" + std::to_string(i) + "=0"; break;
    }
    text += '\n';
  }
  for (const auto& line : config_.info) {
    text += line;
    text += '\n';
  }
  return text;
}

Port* Module::PortFor(const Head& head, const std::uint8_t* data, std::size_t size) {
  switch (head.command) {
    case cmd::COM_DATA:
    case cmd::COM_DATA_ACK:
    case cmd::COM_CONFIG: {
      // The channel byte follows the header; a packet that ends before it, or names channel 3 or
      // above, has no port.
      if (size <= kHeader) return nullptr;
      const std::uint8_t channel = data[kHeader];
      return channel < 3 ? &ports_[channel] : nullptr;
    }
    case cmd::NET_DATA:
    case cmd::NET_CONFIG: return &ports_[3];
    default: return nullptr;
  }
}

std::optional<std::vector<Bytes>> Module::Answer(const Head& head, const std::uint8_t* data, std::size_t size,
                                                 std::string& note, nlohmann::ordered_json& fields) {
  if (!online_) {
    note = "module offline";
    return std::nullopt;
  }
  std::string why;
  switch (head.command) {
    case cmd::PING:
      if (!DecodeBare(data, size, why)) break;
      // A muted module counts the PING under pingsIgnored, not under pings, and the drop shaping
      // is consulted only when it is not muted.
      if (muted_) {
        ++pingsIgnored;
        note = "module muted";
        return std::nullopt;
      }
      if (ping.TakeDrop()) {
        note = "PING_ACK dropped (ping drop)";
        fields["reply_dropped"] = true;
        return std::nullopt;
      }
      ++pings;
      return std::vector<Bytes>{EncodePingAck(head.sid, Id(), head.seq)};
    case cmd::QUERY_PARAM:
      if (!DecodeBare(data, size, why)) break;
      return std::vector<Bytes>{
          EncodeParamAck(head.sid, Id(), config_.devType, config_.devSubType, config_.firmware, config_.features)};
    case cmd::QUERY_INFO:
      if (!DecodeBare(data, size, why)) break;
      if ((config_.features & 1) == 0) {
        note = "module has no information query";
        return std::nullopt;
      }
      return std::vector<Bytes>{EncodeInfoAck(head.sid, Id(), InfoText())};
    default: {
      Port* port = PortFor(head, data, size);
      if (port == nullptr || port->backend == nullptr) {
        note = "no port backend";
        return std::nullopt;
      }
      PortAnswer out;
      port->backend->OnPacket(head, data, size, out);
      note = std::move(out.note);
      fields = std::move(out.fields);
      auto& answers = out.packets;
      for (auto& a : answers) {
        if (a.size() < kHeader) continue;
        // Little-endian: sid 0x01020304 writes 04 03 02 01 into bytes 0..3, and the module id goes
        // into bytes 4..7 the same way; an answer shorter than the header is sent unstamped.
        for (int i = 0; i < 4; ++i) {
          a[i] = static_cast<std::uint8_t>(head.sid >> (8 * i));
          a[4 + i] = static_cast<std::uint8_t>(Id() >> (8 * i));
        }
      }
      // An empty answer list leaves the backend's note as the reason for silence.
      if (answers.empty()) return std::nullopt;
      return std::move(answers);
    }
  }
  // Reached only by the break after a failed DecodeBare.
  note = "malformed " + std::string(CommandName(head.command)) + ": " + why;
  return std::nullopt;
}

}  // namespace murvik::sim
