#pragma once
// Decimal numbers in the simulator's flags, module keys, commands and request headers.
#include <charconv>
#include <cstdint>
#include <string_view>

namespace murvik::sim {

// Digits only (no sign, blank or prefix), at most `max`; false leaves `out` alone.
inline bool ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, v);
  if (error != std::errc{} || stop != end || v > max) return false;
  out = v;
  return true;
}

}  // namespace murvik::sim
