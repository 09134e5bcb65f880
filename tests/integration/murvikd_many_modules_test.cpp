// murvikd with a thousand modules against murvik-sim: every module says goodbye on SIGTERM, and a
// SIGTERM during the start-up is honoured. The stop times are printed for the record, not checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/client_config_file.h"
#include "integration/daemon_process.h"
#include "integration/sim_process.h"
#include "support/temp_dir.h"
#include "tunnel/client_mgr.h"

namespace murvik {
namespace {

// Fewer under the sanitizers: the start-up of each module runs the device tools, which they slow
// down many times over, and the stop logic is the same for 200 as for 1000.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kModules = 200;
#else
constexpr int kModules = 1000;
#endif

std::string Sn(int i) {
  char sn[16];
  std::snprintf(sn, sizeof sn, "2023%07d", i + 1);
  return sn;
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class MurvikdManyModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MURVIK_DRIVER_STATE", home_.File("driver-state").c_str(), 1);
    setenv("MURVIK_DEV_DIR", home_.File("dev").c_str(), 1);
    nlohmann::json sim = {{"modules", nlohmann::json::array()}};
    for (int i = 0; i < kModules; ++i) sim["modules"].push_back({{"sn", Sn(i)}, {"password", "pw"}});
    std::ofstream(home_.File("sim.json")) << sim.dump();
    ASSERT_TRUE(sim_.Start({"--config", home_.File("sim.json")}, 30000)) << sim_.error;

    TClientMgr mgr;
    for (int i = 0; i < kModules; ++i) {
      auto s = TClientMgr::CreateIOServer(0);
      for (auto& c : s->channels) c->USE = 0;
      s->NAME = s->SN = Sn(i);
      s->PWD = "pw";
      s->LOGNAME = "127.0.0.1";
      s->LOGPORT = sim_.loginPort;
      mgr.Add(std::move(s));
    }
    std::string error;
    ASSERT_TRUE(SaveConfigFile(home_.File("MURVIK3.xml"), mgr, TMainWindowState{}, &error)) << error;
  }
  void TearDown() override {
    daemon_.Terminate();
    daemon_.WaitForExit(60000);
    sim_.Stop();
    unsetenv("MURVIK_DRIVER_STATE");
    unsetenv("MURVIK_DEV_DIR");
  }

  // NAKs received: the goodbye and its repetition (which finds the session ended).
  std::uint64_t Goodbyes() {
    auto j = nlohmann::json::parse(sim_.Command("stats"), nullptr, false);
    return j.is_object() && j["rx_by_cmd"].is_object() ? j["rx_by_cmd"].value("NAK", 0ull) : 0;
  }
  std::uint64_t Received() {
    auto j = nlohmann::json::parse(sim_.Command("stats"), nullptr, false);
    return j.is_object() ? j.value("rx", 0ull) : 0;
  }

  // Terminates murvikd and answers how long it took to exit, in ms (-1: not within a minute).
  long TerminateAndTime(int* exitCode) {
    const auto start = std::chrono::steady_clock::now();
    daemon_.Terminate();
    *exitCode = daemon_.WaitForExit(60000);
    if (*exitCode < 0) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }

  test::TempDir home_;
  test::SimProcess sim_;
  test::DaemonProcess daemon_;
};

TEST_F(MurvikdManyModulesTest, AThousandModulesSayGoodbyeTogether) {
  ASSERT_TRUE(daemon_.Start(home_.Path(), {"*"}));
  const auto online = [&] { return CountOf(daemon_.output, "): 模块已连接"); };
  for (int i = 0; i < 1200 && online() < kModules; ++i) daemon_.Pump(100);
  ASSERT_EQ(online(), static_cast<std::size_t>(kModules)) << daemon_.output.substr(0, 2000);

  int exitCode = -1;
  const long ms = TerminateAndTime(&exitCode);
  EXPECT_EQ(exitCode, 0) << daemon_.output.substr(daemon_.output.size() - 2000);
  std::printf("stop of %d online modules: %ld ms\n", kModules, ms);
  RecordProperty("stop_ms", std::to_string(ms));
  EXPECT_EQ(Goodbyes(), 2u * kModules) << "two goodbyes from every module";
  EXPECT_EQ(CountOf(daemon_.output, "): 模块未连接"), static_cast<std::size_t>(kModules));
}

// Start returns at once, so the signal finds the sessions in every state of their start: each one
// ends, and murvikd exits 0.
TEST_F(MurvikdManyModulesTest, SigtermWhileModulesRegisterEndsIt) {
  ASSERT_TRUE(daemon_.Start(home_.Path(), {"*"}));
  // The first REGISTERs show that the start-up is under way.
  for (int i = 0; i < 300 && Received() < 20; ++i) daemon_.Pump(20);
  ASSERT_GE(Received(), 20u);

  int exitCode = -1;
  const long ms = TerminateAndTime(&exitCode);
  EXPECT_EQ(exitCode, 0) << daemon_.output.substr(0, 2000);
  std::printf("stop while %d modules register: %ld ms\n", kModules, ms);
  RecordProperty("stop_ms", std::to_string(ms));
  EXPECT_NE(daemon_.output.find("stopping"), std::string::npos) << daemon_.output.substr(0, 2000);
}

}  // namespace
}  // namespace murvik
