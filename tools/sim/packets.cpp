/*
 * Decodes and encodes the PC protocol's datagrams, each a little-endian header of session id
 * (offset 0), IOServer id (4), sequence (8), command (12) and payload length (14), followed by the
 * payload. Each decoder first checks the datagram's exact size and the header fields that must be
 * zero, then the payload's fixed fields and zero padding. On any failure it leaves a reason in
 * `why` and returns nullopt. Each encoder builds only the payload and hands it to Encode, which
 * prepends the header. The byte helpers in the anonymous namespace are shared by both directions.
 */
#include "packets.h"

#include <cstring>

#include "devices/ethernet_frame.h"

namespace murvik::sim {

namespace {

// Low byte first: bytes 5A A5 read as 0xA55A.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Writes the low byte first, the inverse of Le16.
void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Picks 1 to 4 bytes by the code point's range, e.g. U+00E9 gives 0xC3 (0xC0 | 0xE9>>6) then 0xA9
// (0x80 | 0x29).
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A fixed UTF-16LE field: text, a terminating zero inside the field, zeros to its end.
bool ReadUtf16Field(const std::uint8_t* p, std::size_t bytes, std::string& out, std::string& why, const char* name) {
  out.clear();
  // A 64-byte field holds 32 units. An odd trailing byte is not read as text but is still checked
  // as padding below.
  std::size_t units = bytes / 2;
  std::size_t i = 0;
  for (; i < units; ++i) {
    std::uint32_t c = Le16(p + 2 * i);
    if (c == 0) break;
    // A high surrogate is paired only if a further unit exists inside the field, e.g. D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      std::uint32_t lo = Le16(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate of either half becomes U+FFFD rather than failing the field.
    AppendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
  }
  // Reaching the end without a zero unit fails the field, even when the last two units form a
  // valid pair.
  if (i == units) {
    why = std::string(name) + " not zero-terminated";
    return false;
  }
  // Starts at the terminator itself, which is zero, so only the bytes after it can fail.
  for (std::size_t b = 2 * i; b < bytes; ++b) {
    if (p[b] != 0) {
      why = std::string(name) + " not zero-padded";
      return false;
    }
  }
  return true;
}

// True for n == 0.
bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Exact size and the header fields every PC packet of this kind must carry.
bool CheckShape(const std::uint8_t* d, std::size_t n, std::size_t size, bool ioServerIdZero, bool seqZero,
                std::string& why) {
  // The flags choose whether the IOServer id at 4 and the sequence at 8 must be zero. The session
  // id is left to each caller.
  if (n != size) {
    why = "size " + std::to_string(n) + ", expected " + std::to_string(size);
    return false;
  }
  if (ioServerIdZero && Le32(d + 4) != 0) {
    why = "IOServer id not 0";
    return false;
  }
  if (seqZero && Le32(d + 8) != 0) {
    why = "SEQ_ID not 0";
    return false;
  }
  return true;
}

// Copies at most field - 1 bytes, so the field's last byte keeps the zero the buffer was filled
// with. A 20-byte text in a 16-byte field is cut to 15 bytes. No terminator is written, so `out`
// must already be zeroed.
void WriteText(Bytes& out, std::size_t offset, const std::string& text, std::size_t field) {
  std::size_t n = std::min(text.size(), field - 1);
  std::memcpy(out.data() + offset, text.data(), n);
}

}  // namespace

// Unlisted codes map to "UNKNOWN".
const char* CommandName(std::uint16_t command) {
  switch (command) {
    case cmd::REGISTER: return "REGISTER";
    case cmd::REG_CHALLENGE: return "REG_CHALLENGE";
    case cmd::REG_RESPONSE: return "REG_RESPONSE";
    case cmd::REG_OK: return "REG_OK";
    case cmd::REDIRECT: return "REDIRECT";
    case cmd::QUERY_IOSERVER: return "QUERY_IOSERVER";
    case cmd::QUERY_IOSERVER_ACK: return "QUERY_IOSERVER_ACK";
    case cmd::PING: return "PING";
    case cmd::PING_ACK: return "PING_ACK";
    case cmd::QUERY_PARAM: return "QUERY_PARAM";
    case cmd::PARAM_ACK: return "PARAM_ACK";
    case cmd::QUERY_INFO: return "QUERY_INFO";
    case cmd::INFO_ACK: return "INFO_ACK";
    case cmd::IOSERVER_LOST: return "IOSERVER_LOST";
    case cmd::ECHO: return "ECHO";
    case cmd::ECHO_ACK: return "ECHO_ACK";
    case cmd::NAK: return "NAK";
    case cmd::NAK_EX: return "NAK_EX";
    case cmd::COM_DATA: return "COM_DATA";
    case cmd::COM_DATA_FROM_MODULE: return "COM_DATA_FROM_MODULE";
    case cmd::COM_DATA_ACK: return "COM_DATA_ACK";
    case cmd::COM_DATA_ACK_FROM_MODULE: return "COM_DATA_ACK_FROM_MODULE";
    case cmd::COM_CONFIG: return "COM_CONFIG";
    case cmd::COM_CONFIG_ACK: return "COM_CONFIG_ACK";
    case cmd::NET_DATA: return "NET_DATA";
    case cmd::NET_DATA_FROM_MODULE: return "NET_DATA_FROM_MODULE";
    case cmd::NET_DATA_ACK: return "NET_DATA_ACK";
    case cmd::NET_CONFIG: return "NET_CONFIG";
    case cmd::NET_CONFIG_ACK: return "NET_CONFIG_ACK";
    default: return "UNKNOWN";
  }
}

// Only a minimum-length check: the length field at 14 is not compared with n here.
std::optional<Head> ReadHead(const std::uint8_t* d, std::size_t n) {
  if (n < kHeader) return std::nullopt;
  return Head{Le32(d), Le32(d + 4), Le32(d + 8), Le16(d + 12), Le16(d + 14)};
}

// For example, a length field of 4 matches only n == kHeader + 4. A shorter datagram is rejected
// before its length field is read.
bool SizeMatches(const std::uint8_t* d, std::size_t n) { return n >= kHeader && n == kHeader + Le16(d + 14); }

// A 144-byte packet with session, IOServer and sequence ids all zero. SN is 64 bytes at 16 and the
// client name 32 bytes at 80, followed by magic 0xA55A at 112, client code 0x4001 at 114 and zeros
// from 116.
std::optional<RegisterRequest> DecodeRegister(const std::uint8_t* d, std::size_t n, std::string& why) {
  if (!CheckShape(d, n, 144, true, true, why)) return std::nullopt;
  if (Le32(d) != 0) {
    why = "session id not 0";
    return std::nullopt;
  }
  RegisterRequest r;
  if (!ReadUtf16Field(d + 16, 64, r.sn, why, "SN") || !ReadUtf16Field(d + 80, 32, r.clientName, why, "client name"))
    return std::nullopt;
  if (Le16(d + 112) != 0xA55A) {
    why = "bad magic";
    return std::nullopt;
  }
  if (Le16(d + 114) != 0x4001) {
    why = "bad client code";
    return std::nullopt;
  }
  if (!AllZero(d + 116, 28)) {
    why = "bytes 116..143 not zero";
    return std::nullopt;
  }
  return r;
}

// Same layout as REGISTER, but the session id is kept and the 16 bytes at 112 are copied as the
// digest without any check.
std::optional<RegResponse> DecodeRegResponse(const std::uint8_t* d, std::size_t n, std::string& why) {
  if (!CheckShape(d, n, 144, true, true, why)) return std::nullopt;
  RegResponse r;
  r.sid = Le32(d);
  if (!ReadUtf16Field(d + 16, 64, r.sn, why, "SN") || !ReadUtf16Field(d + 80, 32, r.clientName, why, "client name"))
    return std::nullopt;
  std::memcpy(r.digest.data(), d + 112, 16);
  if (!AllZero(d + 128, 16)) {
    why = "bytes 128..143 not zero";
    return std::nullopt;
  }
  return r;
}

// Exactly 20 bytes: the session id and the two 16-bit words at 16 and 18, in the order
// QueryIOServer declares them.
std::optional<QueryIOServer> DecodeQueryIOServer(const std::uint8_t* d, std::size_t n, std::string& why) {
  if (!CheckShape(d, n, 20, true, true, why)) return std::nullopt;
  return QueryIOServer{Le32(d), Le16(d + 16), Le16(d + 18)};
}

// A header-only datagram, with no zero checks on the ids. ReadHead cannot fail once the size check
// has passed.
std::optional<Head> DecodeBare(const std::uint8_t* d, std::size_t n, std::string& why) {
  if (!CheckShape(d, n, kHeader, false, false, why)) return std::nullopt;
  return ReadHead(d, n);
}

std::optional<PcNetConfig> DecodePcNetConfig(const std::uint8_t* d, std::size_t n, std::string& why) {
  // Checked before reading the group and operation at 16 and 18, so those reads stay inside the
  // datagram.
  if (n < kHeader + 4) {
    why = "size " + std::to_string(n) + ", shorter than group and operation";
    return std::nullopt;
  }
  if (Le16(d + 16) != 0x0020) {
    why = "group " + std::to_string(Le16(d + 16)) + ", expected 32";
    return std::nullopt;
  }
  PcNetConfig c;
  c.operation = Le16(d + 18);
  switch (c.operation) {
    case 0:
      // SET_IP is 112 bytes: address, mask, range minimum and range maximum at 32, 36, 40 and 44,
      // with reserved bytes 20..31 and 48..111 zero. Only the sequence must be zero, not the
      // IOServer id.
      if (!CheckShape(d, n, 112, false, true, why)) return std::nullopt;
      if (!AllZero(d + 20, 12) || !AllZero(d + 48, 64)) {
        why = "reserved bytes of SET_IP not zero";
        return std::nullopt;
      }
      std::memcpy(c.ip.data(), d + 32, 4);
      std::memcpy(c.mask.data(), d + 36, 4);
      std::memcpy(c.ipMin.data(), d + 40, 4);
      std::memcpy(c.ipMax.data(), d + 44, 4);
      return c;
    case 1:
      if (!CheckShape(d, n, 20, false, true, why)) return std::nullopt;
      return c;
    default: why = "unknown operation " + std::to_string(c.operation); return std::nullopt;
  }
}

std::optional<PcNetData> DecodePcNetData(const std::uint8_t* d, std::size_t n, std::string& why) {
  // The payload must hold the 2-byte word at 16 plus an Ethernet header. The message reports 0
  // bytes when n is even shorter than the header.
  if (n < kHeader + 2 + kEthernetHeader) {
    why = "payload of " + std::to_string(n < kHeader ? 0 : n - kHeader) + " bytes holds no Ethernet header";
    return std::nullopt;
  }
  const std::size_t payload = n - kHeader;
  // Cannot underflow, since the check above guarantees payload >= 2 + kEthernetHeader.
  if (payload - 2 > kMaxEthernetFrame) {
    why = "frame of " + std::to_string(payload - 2) + " bytes exceeds " + std::to_string(kMaxEthernetFrame);
    return std::nullopt;
  }
  // The frame's address and length refer to the bytes of `d` after the word at 16, so the result
  // is valid only while `d` is.
  return PcNetData{Le16(d + 16), d + 18, payload - 2};
}

Bytes Encode(std::uint16_t command, const Bytes& payload, std::uint32_t sid, std::uint32_t ioServerId,
             std::uint32_t seq) {
  // The length field is the payload size cut to 16 bits.
  Bytes out(kHeader + payload.size());
  PutLe32(out.data(), sid);
  PutLe32(out.data() + 4, ioServerId);
  PutLe32(out.data() + 8, seq);
  PutLe16(out.data() + 12, command);
  PutLe16(out.data() + 14, static_cast<std::uint16_t>(payload.size()));
  if (!payload.empty()) std::memcpy(out.data() + kHeader, payload.data(), payload.size());
  return out;
}

Bytes EncodeRegChallenge(std::uint32_t sid, const std::array<std::uint8_t, 32>& challenge) {
  Bytes payload(128, 0);
  // A 128-byte payload, zero except for the 32-byte challenge in its last 32 bytes.
  std::memcpy(payload.data() + 96, challenge.data(), challenge.size());  // datagram offsets 112..143
  return Encode(cmd::REG_CHALLENGE, payload, sid);
}

Bytes EncodeRegOk(std::uint32_t sid) { return Encode(cmd::REG_OK, {}, sid); }

Bytes EncodeRedirect(std::uint32_t sid, const std::string& target) {
  // 17 zero bytes, then the target text and a terminating zero. A 9-character target gives a
  // 27-byte payload.
  Bytes payload(17, 0);
  payload.insert(payload.end(), target.begin(), target.end());
  payload.push_back(0);
  return Encode(cmd::REDIRECT, payload, sid);
}

Bytes EncodeQueryIOServerAck(std::uint32_t sid, std::uint16_t first, std::uint16_t count, std::uint16_t total,
                             std::uint32_t firstId) {
  // first, count and total sit at payload offsets 0, 2 and 4, bytes 6..7 stay zero, and firstId is
  // at 8.
  Bytes payload(12, 0);
  PutLe16(payload.data(), first);
  PutLe16(payload.data() + 2, count);
  PutLe16(payload.data() + 4, total);
  PutLe32(payload.data() + 8, firstId);
  return Encode(cmd::QUERY_IOSERVER_ACK, payload, sid);
}

Bytes EncodePingAck(std::uint32_t sid, std::uint32_t ioServerId, std::uint32_t seq) {
  return Encode(cmd::PING_ACK, {}, sid, ioServerId, seq);
}

Bytes EncodeParamAck(std::uint32_t sid, std::uint32_t ioServerId, const std::string& devType,
                     const std::string& devSubType, std::uint16_t firmware, std::uint8_t features) {
  // Offsets below are datagram offsets into the 35 zeroed payload bytes: two 16-byte text fields
  // at 16 and 32, firmware at 48 and the feature byte at 50.
  Bytes out = Encode(cmd::PARAM_ACK, Bytes(35, 0), sid, ioServerId);
  WriteText(out, 16, devType, 16);
  WriteText(out, 32, devSubType, 16);
  PutLe16(out.data() + 48, firmware);
  out[50] = features;
  return out;
}

Bytes EncodeInfoAck(std::uint32_t sid, std::uint32_t ioServerId, const std::string& text) {
  // Four zero bytes, then the text with no terminator; its length is only in the header's length
  // field.
  Bytes payload(4, 0);
  payload.insert(payload.end(), text.begin(), text.end());
  return Encode(cmd::INFO_ACK, payload, sid, ioServerId);
}

Bytes EncodeIOServerLost(std::uint32_t sid) { return Encode(cmd::IOSERVER_LOST, {}, sid); }

// The IOServer id is 0 and the sequence is the one being answered.
Bytes EncodeEchoAck(std::uint32_t sid, std::uint32_t seq) { return Encode(cmd::ECHO_ACK, {}, sid, 0, seq); }

Bytes EncodeNak(std::uint32_t sid) { return Encode(cmd::NAK, {}, sid); }

Bytes EncodeNakEx(std::uint32_t sid, std::uint16_t reason) {
  Bytes payload(2);
  PutLe16(payload.data(), reason);
  return Encode(cmd::NAK_EX, payload, sid);
}

Bytes EncodeComConfigAck(std::uint16_t channel, ConfigAckForm form) {
  // The Old form is only the channel word. The others add a second word: 0, or 5 for Refuse.
  Bytes payload(form == ConfigAckForm::Old ? 2 : 4, 0);
  PutLe16(payload.data(), channel);
  if (form == ConfigAckForm::Refuse) PutLe16(payload.data() + 2, 5);
  return Encode(cmd::COM_CONFIG_ACK, payload);
}

Bytes EncodeComDataFromModule(std::uint32_t seq, std::uint8_t channel, const std::uint8_t* data, std::size_t n) {
  // The channel byte, then the n data bytes.
  Bytes payload(1 + n);
  payload[0] = channel;
  if (n > 0) std::memcpy(payload.data() + 1, data, n);
  return Encode(cmd::COM_DATA_FROM_MODULE, payload, 0, 0, seq);
}

Bytes EncodeComDataAckFromModule(std::uint32_t seq, std::uint8_t channel) {
  return Encode(cmd::COM_DATA_ACK_FROM_MODULE, Bytes{channel}, 0, 0, seq);
}

Bytes EncodeNetConfigAck(std::uint16_t operation, const Mac& mac) {
  Bytes payload(4, 0);
  PutLe16(payload.data(), 0x0020);
  PutLe16(payload.data() + 2, operation);
  // Only operation 1 carries the MAC, after 2 zero bytes. Other operations answer with just the
  // group and operation.
  if (operation == 1) {
    payload.insert(payload.end(), {0, 0});
    payload.insert(payload.end(), mac.begin(), mac.end());  // datagram offset 22
  }
  return Encode(cmd::NET_CONFIG_ACK, payload);
}

Bytes EncodeNetDataFromModule(std::uint32_t seq, const std::uint8_t* frame, std::size_t n) {
  Bytes payload;
  // Room for the 2 leading zero bytes, the frame and the 4-byte CRC, so the inserts below do not
  // reallocate.
  payload.reserve(2 + n + 4);
  payload.assign(2, 0);
  payload.insert(payload.end(), frame, frame + n);
  const std::uint32_t fcs = ethernet::Crc32(frame, n);
  for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(fcs >> (8 * i)));  // LSB first
  return Encode(cmd::NET_DATA_FROM_MODULE, payload, 0, 0, seq);
}

}  // namespace murvik::sim
