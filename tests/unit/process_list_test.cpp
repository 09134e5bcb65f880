// The process list read from a tree of /proc's shape: what each process is named by, what is
// left out, and odd contents that must neither crash nor hang the reader.
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_proc_tree.h"

using namespace murvik;
using namespace std::string_literals;

namespace {

TEST(ProcessList, ReadsEachProcessInPidOrderAndSkipsWhatIsNoProcess) {
  test::FakeProcTree tree;
  tree.Add("42", "/usr/lib/wine/wine64-preloader", "360Tray.exe\n", "C:\\Program Files\\360\\360Tray.exe\0-s\0"s);
  tree.Add("1", "/usr/lib/systemd/systemd", "systemd\n", "/sbin/init\0splash\0"s);
  tree.Add("300", "/opt/app/bin/tool (deleted)", "tool\n", "tool\0"s);
  tree.Add("7", std::nullopt, "kthreadd\n", "");                    // a kernel thread: no program file
  tree.Add("60", std::nullopt, "", std::nullopt);                   // empty comm, no command line
  tree.Add("63", "/usr/bin/daemon", "daemon\n", "daemon: worker");  // a rewritten command line
  tree.Add("64", "/usr/bin/a/", "a\n", "/\0"s);                     // a link with no base name: comm
  // A comm far over any real one and a first argument longer than a path can be.
  tree.Add("61", "/usr/bin/big", std::string(1 << 20, 'x'), std::string(1 << 20, 'y'));
  // A FIFO where comm belongs is never opened, so it cannot hold the reader.
  tree.Add("62", "/usr/bin/fifo", std::nullopt);
  ASSERT_EQ(mkfifo(tree.File("62/comm").c_str(), 0600), 0);
  // Not processes: names that are no pid, a process that ended (nothing left to read), a plain
  // file, a link to a process.
  for (const char* name : {"self", "abc", "0012", "12a", "99999999999", "2147483648"})
    tree.Add(name, "/usr/bin/360Safe.exe", "360Safe.exe\n");
  tree.Add("55", std::nullopt, std::nullopt);
  std::ofstream(tree.File("56")) << "x";
  std::filesystem::create_directory_symlink(tree.File("1"), tree.File("57"));

  const auto list = platform::ListProcesses();
  ASSERT_TRUE(list.has_value());
  struct Expected {
    long long pid;
    std::string exeName, comm, firstArg;
  };
  const Expected expected[] = {
      {1, "systemd", "systemd", "/sbin/init"},
      {7, "", "kthreadd", ""},
      {42, "wine64-preloader", "360Tray.exe", "C:\\Program Files\\360\\360Tray.exe"},
      {60, "", "", ""},
      {61, "big", "", ""},  // comm checked below
      {62, "fifo", "", ""},
      {63, "daemon", "daemon", "daemon: worker"},
      {64, "", "a", "/"},
      {300, "tool", "tool", "tool"},
  };
  ASSERT_EQ(list->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& got = (*list)[i];
    const auto& want = expected[i];
    SCOPED_TRACE("pid " + std::to_string(want.pid));
    EXPECT_EQ(got.pid, want.pid);
    EXPECT_EQ(got.exeName, want.exeName);
    if (want.pid == 61) {
      EXPECT_LT(got.comm.size(), 1u << 20);
      EXPECT_EQ(got.comm, std::string(got.comm.size(), 'x'));
    } else {
      EXPECT_EQ(got.comm, want.comm);
    }
    EXPECT_EQ(got.firstArg, want.firstArg);
  }
}

TEST(ProcessList, ReadsTheFirstArgumentOnlyOfTheProcessesThatNeedIt) {
  test::FakeProcTree tree;
  tree.Add("5", "/usr/lib/wine/wine64-preloader", "360Tray.exe\n", "C:\\x\\360Tray.exe\0"s);
  tree.Add("6", "/usr/bin/bash", "bash\n", "-bash\0"s);
  const auto list =
      platform::ListProcesses([](const platform::ProcessInfo& p) { return p.exeName.starts_with("wine"); });
  ASSERT_TRUE(list && list->size() == 2);
  EXPECT_EQ((*list)[0].firstArg, "C:\\x\\360Tray.exe");
  EXPECT_EQ((*list)[1].firstArg, "");
  EXPECT_EQ((*list)[1].comm, "bash");
}

TEST(ProcessList, CannotBeTakenWithoutTheTree) {
  test::FakeProcTree tree;
  setenv("MURVIK_PROC_ROOT", tree.File("missing").c_str(), 1);
  EXPECT_FALSE(platform::ListProcesses().has_value());
}

TEST(ProcessList, FindsThisVeryProcessInTheSystemsList) {
  unsetenv("MURVIK_PROC_ROOT");
  const auto list = platform::ListProcesses();
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const auto self = std::find_if(list->begin(), list->end(), [](const auto& p) { return p.pid == getpid(); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->exeName, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_FALSE(self->comm.empty());
  EXPECT_FALSE(self->firstArg.empty());
}

}  // namespace
