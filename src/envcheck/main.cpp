// ZnEnvCheck: before installation, asks the user to close a running security program. Exit code 1
// when one runs (after the user was told), else 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "envcheck/env_check.h"
#include "envcheck/finding_box.h"
#include "platform/process_list.h"
#include "platform/text.h"

namespace {

std::string Usage() {
  std::string usage =
      "Usage: ZnEnvCheck [--help | --version]\n"
      "\n"
      "Looks for a running security program that must be closed before installation:\n"
      " ";
  for (const auto& guarded : murvik::envcheck::kGuardedPrograms) usage.append(" ").append(guarded.exeName);
  usage +=
      "\n"
      "(names compared without regard to case). When one runs, the user is told to close it, in a\n"
      "message box when a display is set (DISPLAY or WAYLAND_DISPLAY), else on standard error, and\n"
      "the exit code is 1. Otherwise, also when the process list cannot be read, it is 0.\n";
  return usage;
}

bool HasDisplay() {
  // A box on a platform that shows nothing could never be closed.
  const std::string_view platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  if (platform.starts_with("offscreen") || platform.starts_with("minimal")) return false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("ZnEnvCheck %s\n", MURVIK_VERSION);
      return 0;
    }
    // Whoever runs it reads only 0 or 1: an argument it does not know changes neither.
    for (int i = 1; i < argc; ++i)
      std::fprintf(stderr, "ZnEnvCheck: ignoring argument '%s' (see --help)\n",
                   murvik::platform::EscapeControls(argv[i]).c_str());
  }

  const auto processes = murvik::platform::ListProcesses(murvik::envcheck::RunsThroughCompatibilityLayer);
  if (!processes) return 0;
  const auto finding = murvik::envcheck::FindGuardedProgram(*processes);
  if (!finding) return 0;

  const std::string message = murvik::envcheck::FindingMessage(*finding);
  if (HasDisplay()) {
    murvik::envcheck::ShowFindingBox(argc, argv, message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  return 1;
}
