#pragma once
// How big the values of the configuration files may be. Each limit is far above any real value;
// it is there so a damaged or hostile file is refused before it can exhaust memory or be cut
// down silently later. Texts count UTF-16 characters, the unit of the file and the wire.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace murvik::limits {

// MURVIK3.xml: a module's record takes about 2 KiB in UTF-16, so kMaxModules records take about
// 4 MiB; real files are a few KiB to a few hundred.
inline constexpr std::size_t kMaxConfigFileBytes = 8u << 20;
// MURVIK3.INI: a handful of name=value lines.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// Modules of one file: twice the 1000 that one murvikd is tested with. Each module reserves its
// receive ring when it is created, so the count read from the file must be bounded.
inline constexpr std::int32_t kMaxModules = 2048;
// Named devices behind one network channel, and relays offered for one module.
inline constexpr std::int32_t kMaxNetDevices = 1024;
inline constexpr std::int32_t kMaxRelays = 1024;

// LOGPORT: 0 stands for the default login port.
inline constexpr std::int32_t kMaxPort = 65535;

// The REGISTER datagram carries at most 31 UTF-16 characters of SN.
inline constexpr std::size_t kMaxSnLength = 31;
// The login digest uses at most 15 characters of the module's password.
inline constexpr std::size_t kMaxPasswordLength = 15;
// A DNS name, or a dotted address.
inline constexpr std::size_t kMaxHostNameLength = 253;
// Names: module, group, COM port, adapter, device; and the dotted addresses.
inline constexpr std::size_t kMaxNameLength = 256;
// Free texts: the module's note, a device description, a channel's PLC options, one relay entry.
inline constexpr std::size_t kMaxNoteLength = 4096;
// OPENLIST and GROUPLIST: kMaxModules serial numbers take 64 Ki characters.
inline constexpr std::size_t kMaxListTextLength = 256u << 10;

// Whether a text has at most maxChars UTF-16 characters; a huge text is not walked.
inline bool FitsLength(std::string_view utf8, std::size_t maxChars) {
  if (utf8.size() <= maxChars) return true;
  if (utf8.size() / 4 > maxChars) return false;  // no character takes more than 4 bytes
  return platform::Utf16Length(utf8) <= maxChars;
}

}  // namespace murvik::limits
