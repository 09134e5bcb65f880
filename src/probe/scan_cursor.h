#pragma once
// The addresses a device scan walks: IPMIN's first three octets with last octets from IPMIN's to
// IPMAX's. Shared by the scan threads.
#include <cstdint>
#include <mutex>

namespace murvik {

class TScanCursor {
 public:
  static constexpr std::uint32_t kNotStarted = 0;
  static constexpr std::uint32_t kExhausted = 0xFFFFFFFF;

  // Addresses in network byte order (first octet in the lowest byte).
  void Reset(std::uint32_t ipMin, std::uint32_t ipMax);
  // The next address, or kNotStarted / kExhausted when there is none left. Any thread.
  std::uint32_t Next();

 private:
  std::mutex lock_;
  std::uint32_t cursor_ = kNotStarted;
  std::uint32_t ipMin_ = 0;
  std::uint32_t ipMax_ = 0;
};

}  // namespace murvik
