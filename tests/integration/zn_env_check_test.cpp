// The installation check program as its caller sees it: exit code, standard output and standard
// error, without a display or with one it cannot reach.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_proc_tree.h"
#include "support/run_program.h"

using namespace std::string_literals;

namespace {

const std::string kProgram = std::string(MURVIK_BIN_DIR) + "/src/ZnEnvCheck";

// Takes environment variables away for a test and puts them back afterwards.
class WithoutEnv {
 public:
  explicit WithoutEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~WithoutEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Each case runs twice: once for standard output alone, once for both streams together (one
// of them stays empty in every case, so no interleaving blurs the comparison).
TEST(ZnEnvCheck, ExitCodeAndMessageWithoutADisplay) {
  WithoutEnv noDisplay({"DISPLAY", "WAYLAND_DISPLAY"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool guardedRuns;
    bool treeMissing;
    int status;
    std::string out;
    std::string err;
    bool prefixOnly;  // the usage text: only its start is compared
  };
  const std::string usage = "Usage: ZnEnvCheck [--help | --version]\n";
  const Case cases[] = {
      {"nothing guarded runs", {}, false, false, 0, "", "", false},
      {"the list cannot be taken", {}, false, true, 0, "", "", false},
      {"a guarded program runs: the first in pid order",
       {},
       true,
       false,
       1,
       "",
       "检测到  金山杀毒软件 (KXETRAY.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序\n",
       false},
      {"--version", {"--version"}, true, false, 0, "ZnEnvCheck "s + MURVIK_VERSION + "\n", "", false},
      {"--help", {"--help"}, true, false, 0, usage, "", true},
      // Other arguments change neither the check nor its exit code.
      {"anything else",
       {"--check"},
       true,
       false,
       1,
       "",
       "ZnEnvCheck: ignoring argument '--check' (see --help)\n"
       "检测到  金山杀毒软件 (KXETRAY.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序\n",
       false},
      {"--help with more",
       {"--help", "x"},
       false,
       false,
       0,
       "",
       "ZnEnvCheck: ignoring argument '--help' (see --help)\nZnEnvCheck: ignoring argument 'x' (see --help)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    murvik::test::FakeProcTree tree;
    tree.Add("1", "/usr/lib/systemd/systemd", "systemd\n", "/sbin/init\0"s);
    if (c.guardedRuns) {
      tree.Add("900", "/opt/360/360tray.EXE", "360tray.EXE\n", "360tray.EXE\0"s);
      tree.Add("88", std::nullopt, "kxetray.exe\n");
    }
    if (c.treeMissing) setenv("MURVIK_PROC_ROOT", tree.File("missing").c_str(), 1);
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto out = murvik::test::RunProgram(argv, false);
    const auto both = murvik::test::RunProgram(argv, true);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(both.status, c.status);
    const auto compare = [&](const std::string& got, const std::string& want) {
      EXPECT_EQ(c.prefixOnly && !want.empty() ? got.substr(0, want.size()) : got, want);
    };
    compare(out.out, c.out);
    compare(both.out, c.out + c.err);
  }
}

// Qt ends the process when it cannot open the display, and a platform that shows nothing would
// wait for ever on a box nobody sees: the user must still get the message and the caller the exit
// code 1.
TEST(ZnEnvCheck, DisplayThatShowsNothingStillTellsAndExitsOne) {
  const struct {
    const char* display;
    const char* platform;
  } cases[] = {{":1999", nullptr}, {":1999", "offscreen"}, {":1999", "minimal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display) + " " + (c.platform ? c.platform : "(default platform)"));
    WithoutEnv env({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    setenv("DISPLAY", c.display, 1);  // no X server answers there
    if (c.platform) setenv("QT_QPA_PLATFORM", c.platform, 1);
    murvik::test::FakeProcTree tree;
    tree.Add("77", "/opt/k/KSafeSvc.exe", "KSafeSvc.exe\n");

    const auto result = murvik::test::RunProgram({kProgram}, true, std::chrono::seconds(20));
    EXPECT_EQ(result.status, 1);
    const std::string message = "检测到  金山卫士 (KSAFESVC.EXE)  正在运行\n请先关闭该软件，然后才能安装本程序\n";
    ASSERT_GE(result.out.size(), message.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - message.size()), message);
  }
}

}  // namespace
