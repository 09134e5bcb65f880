#pragma once
// The installation check without any toolkit: which running process is one of the security
// programs that must be closed first, and what the user is told about it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_list.h"

namespace murvik::envcheck {

struct GuardedProgram {
  std::string_view exeName;
  std::string_view displayName;
};

// Looked for in this order for each process.
inline constexpr std::array<GuardedProgram, 5> kGuardedPrograms{{
    {"360Safe.exe", "360安全卫士系列软件"},
    {"360Tray.exe", "360安全卫士系列软件"},
    {"KSafeSvc.exe", "金山卫士"},
    {"KSafeTray.exe", "金山卫士"},
    {"kxetray.exe", "金山杀毒软件"},
}};

inline constexpr std::string_view kCaption = "安装环境检测";

// The name a process is compared by: its program file's base name, else its comm; for the loader
// of the Windows compatibility layer (a name starting with "wine"), the base name of its first
// argument, which is the Windows program it runs.
std::string ProcessName(const platform::ProcessInfo& process);
// Whether ProcessName needs the process's first argument: it runs the compatibility layer's loader.
bool RunsThroughCompatibilityLayer(const platform::ProcessInfo& process);

struct Finding {
  std::string exeName;  // the table's name, upper-cased ("360TRAY.EXE")
  std::string displayName;
};

// The first process of the list that runs a guarded program; names are compared with ASCII
// letters upper-cased.
std::optional<Finding> FindGuardedProgram(const std::vector<platform::ProcessInfo>& processes);

// What the user is told about a finding.
std::string FindingMessage(const Finding& finding);

}  // namespace murvik::envcheck
