#include "platform/command_runner.h"

#include <algorithm>
#include <chrono>

#include "platform/message_box.h"
#include "platform/process.h"

namespace murvik {

namespace {
constexpr std::size_t kReadChunk = 4096;

// Reads what the pipe holds right now, and no more: a tool's escaped helper that keeps writing
// must not keep us here.
void ReadWaiting(platform::ChildProcess& child, std::string& sink) {
  long left = child.BytesWaiting();
  char buf[kReadChunk];
  while (left > 0) {
    long n = child.Read(buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(left)));
    if (n <= 0) return;
    sink.append(buf, static_cast<std::size_t>(n));
    left -= n;
  }
}
}  // namespace

bool RunCommand(const std::string& commandLine, std::string& sink, int pollMs, int timeoutMs, CommandRun* run) {
  if (pollMs <= 0) pollMs = 10;
  platform::ChildProcess child;
  int err = child.Start(platform::SplitCommandLine(commandLine), run != nullptr && run->captureStderr);
  if (err != 0) {
    if (run != nullptr) run->startError = err;
    if (run == nullptr || run->showStartFailure) ShowError("CreateProcess error:" + std::to_string(err));
    return false;
  }

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  };

  char buf[kReadChunk];
  for (;;) {
    if (timeoutMs > 0 && elapsedMs() >= timeoutMs && !child.HasEnded()) {
      child.Kill();
      ReadWaiting(child, sink);
      if (run != nullptr) run->timedOut = true;
      break;
    }
    long waiting = child.BytesWaiting();
    if (waiting < 0) break;
    if (waiting > 0) {
      long n = child.Read(buf, sizeof buf);
      if (n <= 0) break;
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (child.HasEnded()) {
      // The last write may land between the empty peek and the end test.
      ReadWaiting(child, sink);
      break;
    }
    int wait = pollMs;
    if (timeoutMs > 0) {
      long long left = timeoutMs - elapsedMs();
      if (left < wait) wait = left > 0 ? static_cast<int>(left) : 0;
    }
    child.WaitForOutput(wait);
  }
  if (run != nullptr) {
    // Its output has closed; the exit itself may trail behind a little.
    for (int i = 0; i < 2000 / pollMs && !child.HasEnded(); ++i) child.WaitForOutput(pollMs);
    run->exitStatus = child.ExitStatus();
  }
  return true;
}

}  // namespace murvik
