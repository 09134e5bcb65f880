#pragma once
// The running processes, as facts about each that a caller can name a process by.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murvik::platform {

struct ProcessInfo {
  long long pid = 0;
  // The base name of the program file; empty when it cannot be read (another user's process, a
  // kernel thread).
  std::string exeName;
  // The name the process goes by in the system's own process table (on Linux cut to 15 bytes).
  std::string comm;
  // The first command-line argument as the process left it; empty when there is none to read.
  std::string firstArg;
};

// Every process that could be read, in ascending pid order; nullopt when the list cannot be taken
// at all. A process that ends while it is read is left out. firstArg is read only for the
// processes needsFirstArg picks by their other facts (all when it is empty): reading a command
// line waits on that process's memory, which a stuck process can hold.
std::optional<std::vector<ProcessInfo>> ListProcesses(
    const std::function<bool(const ProcessInfo&)>& needsFirstArg = nullptr);

}  // namespace murvik::platform
