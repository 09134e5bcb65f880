// Which running process the installation check reports, and the text it reports it with.
#include "envcheck/env_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murvik;
using platform::ProcessInfo;

namespace {

// The cases show how a process is named before the table is searched: the program file name when
// readable, else the comm; when that name is the loader, the last part of the first argument,
// split at either slash. With no argument the loader keeps its own name and matches nothing. Names
// match whole and regardless of case, and the message carries the table's name in capitals.
TEST(EnvCheck, ReportsTheFirstGuardedProgramInListOrder) {
  struct Case {
    const char* what;
    // Each process is given by position: id, program file name (empty when unreadable), comm and
    // first argument.
    std::vector<ProcessInfo> processes;
    const char* message;  // nullptr: nothing found
  };
  const Case cases[] = {
      {"no guarded program",
       {{1, "systemd", "systemd", "/sbin/init"}, {7, "", "kthreadd", ""}, {200, "bash", "bash", "-bash"}},
       nullptr},
      {"an empty list", {}, nullptr},
      {"case does not matter; the table's name is reported",
       {{1, "systemd", "systemd", "/sbin/init"}, {300, "360tray.EXE", "360tray.EXE", "360tray.EXE"}},
       "检测到  360安全卫士系列软件 (360TRAY.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序"},
      {"two running: the first of the list, not the first of the table",
       {{10, "kxetray.exe", "kxetray.exe", ""}, {20, "360Safe.exe", "360Safe.exe", ""}},
       "检测到  金山杀毒软件 (KXETRAY.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序"},
      {"a Windows program named by its first argument",
       {{42, "wine64-preloader", "wine64-preload", "C:\\Program Files\\KSafe\\KSafeTray.exe"}},
       "检测到  金山卫士 (KSAFETRAY.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序"},
      {"the layer's loader known only by its comm, started with a Unix path",
       {{43, "", "wine", "/home/u/.wine/drive_c/KSafe/ksafesvc.exe"}},
       "检测到  金山卫士 (KSAFESVC.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序"},
      {"the loader without arguments keeps its own name", {{44, "wine64", "wine64", ""}}, nullptr},
      {"an unreadable program file: the comm",
       {{5, "", "360Safe.exe", "360Safe.exe"}},
       "检测到  360安全卫士系列软件 (360SAFE.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序"},
      {"a readable program file wins over comm and arguments",
       {{6, "bash", "360Safe.exe", "360Safe.exe"}, {8, "python3", "python3", "C:\\x\\360Tray.exe"}},
       nullptr},
      {"only whole names match",
       {{9, "360Tray.exe.bak", "", ""}, {11, "360Tray", "", ""}, {12, "x360Tray.exe", "", ""}},
       nullptr},
  };
  for (const auto& c : cases) {
    // Labels every failure in this iteration with the case's description.
    SCOPED_TRACE(c.what);
    const auto finding = envcheck::FindGuardedProgram(c.processes);
    if (!c.message) {
      // gtest evaluates the streamed text only when the expectation fails, so finding is
      // dereferenced only when it holds a value.
      EXPECT_FALSE(finding.has_value()) << finding->exeName;
      continue;
    }
    // ASSERT ends the whole test on failure, so *finding below is never read from an empty
    // optional.
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(envcheck::FindingMessage(*finding), c.message);
  }
}

}  // namespace
