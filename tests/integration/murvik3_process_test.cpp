// The desktop program as a process (offscreen) against murvik-sim: a module named on the command
// line comes online, a second start wakes the first and exits 0, SIGTERM stops every session with
// its goodbye and ends the program without the question.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/client_config_file.h"
#include "integration/sim_process.h"
#include "platform/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "tunnel/client_mgr.h"

namespace murvik {
namespace {

using namespace std::chrono_literals;

// Path of the desktop program, built from the build directory the test is compiled against.
const std::string kMurvik3 = std::string(MURVIK_BIN_DIR) + "/src/MURVIK3";

// Counts lines that contain the needle, not occurrences: each record of the JSON-lines file is one
// line, so this is a count of matching records. A file that cannot be opened yet gives 0, so the
// polls below simply retry.
int CountInFile(const std::string& path, const std::string& needle) {
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.find(needle) != std::string::npos;
  return n;
}

TEST(Murvik3Process, NamedModuleComesOnlineSecondStartWakesSigtermSaysGoodbye) {
  test::TempDir home;
  // The home, driver state and device folder all point into the temporary directory.
  // ConfigFilePath() below depends on MURVIK_HOME, so these must be set before the file is saved.
  setenv("MURVIK_HOME", home.Path().c_str(), 1);
  setenv("MURVIK_DRIVER_STATE", home.File("driver").c_str(), 1);
  setenv("MURVIK_DEV_DIR", home.File("dev").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string record = home.File("sim.jsonl");
  test::SimProcess sim;
  // The simulator records every packet to sim.jsonl and knows one module, whose serial number and
  // password match the row saved below.
  ASSERT_TRUE(sim.Start({"--record", record, "--module", "sn=20230000001,password=secret"})) << sim.error;
  {
    TClientMgr mgr;
    auto s = TClientMgr::CreateIOServer(0);
    for (auto& c : s->channels) c->USE = 0;
    s->NAME = "线路1";
    s->SN = "20230000001";
    s->PWD = "secret";
    s->LOGNAME = "127.0.0.1";
    s->LOGPORT = sim.loginPort;
    mgr.Add(std::move(s));
    TMainWindowState state;
    // The open list names the module's serial number, while the command line below names it by
    // NAME.
    state.openList = {"20230000001"};
    std::string error;
    ASSERT_TRUE(SaveConfigFile(ConfigFilePath(), mgr, state, &error)) << error;
  }

  platform::ChildProcess first;
  ASSERT_EQ(first.Start({kMurvik3, "线路1"}, true), 0);
  // A PING_ACK in the record is taken as the sign that the session is online.
  EXPECT_TRUE(test::WaitFor([&] { return CountInFile(record, "\"name\":\"PING_ACK\"") > 0; }, 20s))
      << "the module named on the command line did not come online";

  // The second start, with no arguments, must end with status 0 without reporting "did not
  // answer", while the first keeps running.
  const test::ProgramResult second = test::RunProgram({kMurvik3}, true, 20s);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out.find("did not answer"), std::string::npos) << second.out;
  EXPECT_FALSE(first.HasEnded());

  first.Terminate();
  ASSERT_TRUE(test::WaitFor([&] { return first.HasEnded(); }, 10s)) << "SIGTERM did not end the program";
  EXPECT_EQ(first.ExitStatus(), 0);
  // Received NAK records, at least two of them, are the goodbye.
  EXPECT_TRUE(test::WaitFor(
      [&] { return CountInFile(record, "\"dir\":\"rx\"") > 0 && CountInFile(record, "\"name\":\"NAK\"") >= 2; }, 5s))
      << "the goodbye is two NAKs";
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("MURVIK_HOME");
}

}  // namespace
}  // namespace murvik
