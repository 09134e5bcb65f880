// murvikd with something other than a plain file where its configuration should be: it must
// say so and exit 1 promptly, never wait on a FIFO or read a device until memory runs out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config_limits.h"
#include "integration/daemon_process.h"
#include "support/temp_dir.h"

namespace murvik {
namespace {

namespace fs = std::filesystem;

// Far longer than murvikd needs to start and refuse, even under the sanitizers.
constexpr int kExitBoundMs = 15000;

TEST(MurvikdConfigPath, RefusesAnythingButARegularFileAndNeverHangs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& home)> make;
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p; };
  const std::vector<Case> cases = {
      {"FIFO as the configuration file",
       [&](const fs::path& h) { fifo(h / "MURVIK3.xml"); },
       {"*"},
       {"cannot load", "MURVIK3.xml: not a regular file (a FIFO)"}},
      {"symlink to /dev/zero",
       [](const fs::path& h) { fs::create_symlink("/dev/zero", h / "MURVIK3.xml"); },
       {"*"},
       {"cannot load", "not a regular file (a character device)"}},
      {"folder",
       [](const fs::path& h) { fs::create_directory(h / "MURVIK3.xml"); },
       {"*"},
       {"cannot load", "not a regular file (a folder)"}},
      {"a byte over the size limit",
       [](const fs::path& h) {
         std::ofstream(h / "MURVIK3.xml") << "<ROOT/>";
         fs::resize_file(h / "MURVIK3.xml", limits::kMaxConfigFileBytes + 1);
       },
       {"*"},
       {"cannot load", "more than " + std::to_string(limits::kMaxConfigFileBytes) + " bytes"}},
      {"FIFO as the settings file",
       [&](const fs::path& h) { fifo(h / "MURVIK3.INI"); },
       {"*"},
       {"MURVIK3.INI: not a regular file (a FIFO)", "no configuration file"}},
      {"FIFO as the key store",
       [&](const fs::path& h) { fifo(h / "keystore.json"); },
       {"*"},
       {"no configuration file"}},
      {"symlink to a regular file still loads",
       [](const fs::path& h) {
         std::ofstream(h / "real.xml") << "<ROOT><OBJ COUNT=\"0\"/></ROOT>";
         fs::create_symlink(h / "real.xml", h / "MURVIK3.xml");
       },
       {"Nobody"},
       {"no module named 'Nobody'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path home = dir.Path();
    setenv("MURVIK_DRIVER_STATE", (home / "driver-state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", (home / "dev").c_str(), 1);
    c.make(home);
    test::DaemonProcess daemon;  // killed on the way out if it is still running
    ASSERT_TRUE(daemon.Start(home.string(), c.args));
    EXPECT_EQ(daemon.WaitForExit(kExitBoundMs), 1) << daemon.output;
    for (const std::string& word : c.says)
      EXPECT_NE(daemon.output.find(word), std::string::npos) << word << "\n" << daemon.output;
  }
}

}  // namespace
}  // namespace murvik
