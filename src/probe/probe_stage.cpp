/*
 * Keeps one stage's send and reply times per probe and formats them. A zero reply time means no
 * reply yet, which Answer, ProbeLine and Summary all rely on.
 */
#include "probe/probe_stage.h"

#include <cstdio>
#include <ctime>

namespace murvik {

std::string FormatStamp(std::int64_t epochMs) {
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  // Local time as MM-DD,hh:mm:ss plus milliseconds, e.g. 1234 ms ends in .234.
  std::snprintf(text, sizeof text, "%02d-%02d,%02d:%02d:%02d.%03d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(epochMs % 1000));
  return text;
}

bool TProbeStage::Answer(std::uint32_t index, std::int64_t now) {
  // Rejects probes not yet sent and second replies to the same probe.
  if (index >= static_cast<std::uint32_t>(sent) || replyTime[index] != 0) return false;
  replyTime[index] = now;
  ++replies;
  return true;
}

std::string TProbeStage::ProbeLine(int index, const std::string& what) const {
  char number[16];
  // Numbers are 1-based with three digits: index 0 prints [001].
  std::snprintf(number, sizeof number, "[%03d]", index + 1);
  const std::string sentAt = FormatStamp(sendTime[index]);
  if (replyTime[index] == 0) return "[" + sentAt + "=>---]" + number + what + "响应延时:---ms";
  return "[" + sentAt + "=>" + FormatStamp(replyTime[index]) + "]" + number + what +
         "响应延时:" + std::to_string(replyTime[index] - sendTime[index]) + "ms";
}

std::string TProbeStage::Summary(const std::string& what) const {
  std::string line = what + "响应" + std::to_string(replies) + "次，丢包" + std::to_string(sent - replies) + "次";
  if (replies == 0) return line;
  std::int64_t total = 0;
  for (int i = 0; i < sent; ++i)
    if (replyTime[i] != 0) total += replyTime[i] - sendTime[i];
  // Integer division over replies only: delays of 10 and 11 ms average 10 ms.
  return line + "，平均响应延时" + std::to_string(total / replies) + "ms";
}

}  // namespace murvik
