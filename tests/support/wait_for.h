#pragma once
// The one way tests wait for something another thread or process makes happen.
#include <algorithm>
#include <chrono>
#include <thread>

namespace murvik::test {

// Polls condition until it holds or deadline has passed; answers its last value. The pause
// starts short so a quick answer costs little, and grows to a cap so a slow one does not keep a
// core busy.
template <typename Condition, typename Rep, typename Period>
bool WaitFor(Condition&& condition, std::chrono::duration<Rep, Period> deadline) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kMaxPause{16};
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(deadline);
  std::chrono::milliseconds pause{2};
  for (;;) {
    if (condition()) return true;
    const auto now = Clock::now();
    if (now >= end) return false;
    // Never past the deadline: the last look comes at the deadline itself.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min(pause + pause / 2, kMaxPause);
  }
}

}  // namespace murvik::test
