/*
 * Works out the name each listed process is matched by, finds the first process whose name equals
 * an entry of kGuardedPrograms once both are ASCII upper-cased, and words the message for it.
 * ProcessName takes the program file name, else comm. A process whose name starts with "wine"
 * gives the base name of its first argument instead, so a Windows program run through the
 * compatibility layer is matched by its own executable name.
 */
#include "envcheck/env_check.h"

#include "platform/text.h"

namespace murvik::envcheck {

namespace {

// The last part of a path in either convention: "C:\Program Files\x\a.exe" and "/opt/x/a.exe".
std::string BaseName(const std::string& path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool RunsThroughCompatibilityLayer(const platform::ProcessInfo& process) {
  return (process.exeName.empty() ? process.comm : process.exeName).starts_with("wine");
}

std::string ProcessName(const platform::ProcessInfo& process) {
  std::string name = process.exeName.empty() ? process.comm : process.exeName;
  if (RunsThroughCompatibilityLayer(process)) {
    std::string program = BaseName(process.firstArg);
    // An empty first argument, or one ending in a separator, leaves the loader's own name in
    // place.
    if (!program.empty()) return program;
  }
  return name;
}

std::optional<Finding> FindGuardedProgram(const std::vector<platform::ProcessInfo>& processes) {
  for (const auto& process : processes) {
    const std::string name = platform::AsciiUpper(ProcessName(process));
    if (name.empty()) continue;
    for (const auto& guarded : kGuardedPrograms) {
      std::string exe = platform::AsciiUpper(std::string(guarded.exeName));
      if (exe == name) return Finding{std::move(exe), std::string(guarded.displayName)};
    }
  }
  return std::nullopt;
}

std::string FindingMessage(const Finding& finding) {
  return "检测到  " + finding.displayName + " (" + finding.exeName + ")  正在运行\n请先关闭该软件，然后才能安装本程序";
}

}  // namespace murvik::envcheck
