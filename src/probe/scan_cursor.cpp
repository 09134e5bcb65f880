/*
 * Hands out a device scan's addresses one at a time under a mutex: Reset rewinds to IPMIN, and
 * each Next call steps the last octet until IPMAX's has passed.
 */
#include "probe/scan_cursor.h"

namespace murvik {

void TScanCursor::Reset(std::uint32_t ipMin, std::uint32_t ipMax) {
  std::lock_guard guard(lock_);
  cursor_ = kNotStarted;
  ipMin_ = ipMin;
  ipMax_ = ipMax;
}

std::uint32_t TScanCursor::Next() {
  std::lock_guard guard(lock_);
  if (cursor_ == kExhausted) return cursor_;
  const std::uint32_t last = cursor_ >> 24;
  if (cursor_ == kNotStarted)
    cursor_ = ipMin_;
  else if (last < (ipMax_ >> 24))
    cursor_ += 1u << 24;  // no carry into the third octet
  else
    cursor_ = kExhausted;
  return cursor_;
}

}  // namespace murvik
