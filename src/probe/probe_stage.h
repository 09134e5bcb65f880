#pragma once
// One stage of the debug test: ten probes with their send and reply times, the lines that report
// each probe and the stage's summary.
#include <array>
#include <cstdint>
#include <string>

namespace murvik {

// "mm-dd,hh:nn:ss.zzz" in local time, from milliseconds since the Unix epoch.
std::string FormatStamp(std::int64_t epochMs);

struct TProbeStage {
  static constexpr int kProbes = 10;
  std::array<std::int64_t, kProbes> sendTime{};
  std::array<std::int64_t, kProbes> replyTime{};  // 0: no reply
  int sent = 0;
  int replies = 0;

  void Clear() { *this = TProbeStage{}; }
  // The first reply to a probe already sent counts; a duplicate or one for a probe not yet sent
  // (left over from an earlier test) does not. Returns whether it counted.
  bool Answer(std::uint32_t index, std::int64_t now);
  // "[send=>reply][NNN]<what>响应延时:Dms", or "---" for both without a reply.
  std::string ProbeLine(int index, const std::string& what) const;
  // "<what>响应N次，丢包M次，平均响应延时Dms"; without replies, no average.
  std::string Summary(const std::string& what) const;
};

}  // namespace murvik
