/*
 * Writes the --record file as one JSON object per line, each flushed before returning. Every line
 * starts with milliseconds since Open and a direction. Write adds the server, peer, length and
 * lowercase hex of the whole datagram, plus header fields when a header can be read. WriteNote
 * carries only caller fields. Both do nothing until Open has succeeded. Caller-supplied fields are
 * merged last.
 */
#include "recorder.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "packets.h"
#include "platform/poll_loop.h"

namespace murvik::sim {

namespace {

// The debug dialog's probes and their replies; the dialog stamps them with the wall clock.
bool IsProbe(std::uint16_t command) {
  switch (command) {
    case cmd::ECHO:
    case cmd::ECHO_ACK:
    case cmd::PING:
    case cmd::PING_ACK:
    case cmd::QUERY_INFO:
    case cmd::INFO_ACK: return true;
    default: return false;
  }
}

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The dotted address, then the port as a decimal number after a colon.
std::string PeerText(const platform::SockAddrV4& peer) {
  return platform::Ipv4ToText(peer.addr) + ":" + std::to_string(peer.port);
}

Recorder::~Recorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Recorder::Open(const std::string& path) {
  // "w" truncates any existing file. The start time is set even when opening fails.
  file_ = std::fopen(path.c_str(), "w");
  startMs_ = platform::MonotonicMs();
  return file_ != nullptr;
}

void Recorder::Write(const char* dir, const char* server, const platform::SockAddrV4& peer, const std::uint8_t* data,
                     std::size_t size, const RecordFlags& flags) {
  if (file_ == nullptr) return;
  nlohmann::ordered_json j;
  j["t_ms"] = platform::MonotonicMs() - startMs_;
  j["dir"] = dir;
  j["server"] = server;
  j["peer"] = PeerText(peer);
  // Header fields appear whenever at least a header's worth of bytes is present, even if the
  // length field disagrees with size.
  if (auto h = ReadHead(data, size)) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", h->command);
    j["cmd"] = code;
    j["name"] = CommandName(h->command);
    j["seq"] = h->seq;
    j["sid"] = h->sid;
    // Only probes and their replies get a wall-clock stamp, so they can be matched with the
    // dialog's own times.
    if (IsProbe(h->command)) j["wall_ms"] = WallMs();
  }
  j["len"] = size;
  // High nibble first, lowercase: 0xA5 becomes "a5".
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  j["hex"] = hex;
  if (flags.dropped) j["dropped"] = true;
  if (flags.bad) j["bad"] = true;
  if (!flags.note.empty()) j["note"] = flags.note;
  // update replaces keys already set, so a handler field named like "note" overwrites it.
  if (flags.fields.is_object()) j.update(flags.fields);
  std::string line = j.dump();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing each line lets a reader see it while the file is still open.
  std::fflush(file_);
}

void Recorder::WriteNote(const char* dir, const nlohmann::ordered_json& fields) {
  if (file_ == nullptr) return;
  nlohmann::ordered_json j;
  j["t_ms"] = platform::MonotonicMs() - startMs_;
  j["dir"] = dir;
  // A non-object `fields` is ignored, leaving just time and direction.
  if (fields.is_object()) j.update(fields);
  std::string line = j.dump();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace murvik::sim
