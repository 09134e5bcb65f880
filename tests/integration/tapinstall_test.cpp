// The adapter tool and the device manager's adapter half against real TAP interfaces, in a
// network namespace of the test's own (needs CAP_NET_ADMIN and CAP_SYS_ADMIN, as CI runs).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "devices/tapinstall_state.h"
#include "devices/vir_com_mgr.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tap.h"
#include "support/run_program.h"
#include "support/scoped_netns.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace murvik {
namespace {

// MURVIK_BIN_DIR comes from the build; the manager is given this folder and the tests run the
// tapinstall binary inside it.
const std::string kDriverFolder = std::string(MURVIK_BIN_DIR) + "/src/driver/";
const std::string kTool = kDriverFolder + "tapinstall";
// Description of the first adapter; later ones carry a " #N" suffix, N counting from 2.
const std::string kBase = driver::kAdapterDescription;

// Expanded in each test body because FAIL and GTEST_SKIP return from the function they appear in;
// ns keeps the namespace until the test ends.
#define ENTER_NETNS(ns)                                                                        \
  test::ScopedNetns ns;                                                                        \
  if (!ns.Entered()) {                                                                         \
    if (std::getenv("CI")) FAIL() << "cannot make a network namespace: run the tests as root"; \
    GTEST_SKIP() << "needs root for a network namespace";                                      \
  }

using Result = test::ProgramResult;
using test::RunProgram;

// Splits by command-line quoting rules, so one string can carry a whole argument list.
std::vector<std::string> Words(const std::string& args) { return platform::SplitCommandLine(args); }

class TapinstallTest : public ::testing::Test {
 protected:
  // Each test points MURVIK_DRIVER_STATE at its own temporary directory, so the adapter record and
  // its lock start empty for every test.
  void SetUp() override { setenv("MURVIK_DRIVER_STATE", state_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("MURVIK_DRIVER_STATE"); }

  // Runs the tool with the split words; withStderr folds standard error into out, which the usage
  // and error checks rely on.
  Result Tool(const std::string& args, bool withStderr = true) {
    std::vector<std::string> argv{kTool};
    for (auto& w : Words(args)) argv.push_back(w);
    return RunProgram(argv, withStderr);
  }
  // The tool's standard output, as the device manager reads it.
  std::vector<ADAPTERINFO> Find() { return ParseAdapterFind(Tool("find tap0901", false).out); }
  // Reads the raw adapter state file, so a refused or damaged command can be shown to leave it
  // byte for byte unchanged.
  std::string StateText() {
    std::string text;
    platform::ReadFile(driver::AdapterStateFilePath(), &text);
    return text;
  }

  test::TempDir state_;
};

// The manager does its adapter work on a worker; this waits up to 30 s for Busy to clear.
bool WaitIdle(CVirComMgr& m) {
  return test::WaitFor([&] { return !m.Busy(); }, std::chrono::seconds(30));
}

// Exit status 0 means success, 1 a refused or failed command and 2 a usage error, as the tests
// below show.
TEST_F(TapinstallTest, InstallTwiceGivesTwoNumberedAdaptersThatDisableAndEnable) {
  ENTER_NETNS(ns);
  Result first = Tool("install OemWin2k.inf tap0901");
  ASSERT_EQ(first.status, 0) << first.out;
  // The first install takes instance id ROOT\NET\0000 and interface murvik0; the second takes 0001
  // and murvik1, and both come up.
  EXPECT_NE(first.out.find("ROOT\\NET\\0000 : Installed as murvik0"), std::string::npos) << first.out;
  ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  EXPECT_TRUE(platform::InterfaceIsUp("murvik0"));
  EXPECT_TRUE(platform::InterfaceIsUp("murvik1"));

  Result find = Tool("find tap0901", false);
  EXPECT_EQ(find.status, 0);
  EXPECT_NE(find.out.find("\n2 matching device(s) found.\n"), std::string::npos) << find.out;
  // ParseAdapterFind reads description and instance id; the second adapter's description gains the
  // " #2" suffix.
  EXPECT_EQ(ParseAdapterFind(find.out),
            (std::vector<ADAPTERINFO>{{kBase, "", "ROOT\\NET\\0000", ""}, {kBase + " #2", "", "ROOT\\NET\\0001", ""}}))
      << find.out;
  auto state = driver::LoadAdapterState(nullptr);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->adapters.size(), 2u);
  // Each adapter gets its own GUID in the state file.
  EXPECT_NE(state->adapters[0].guid, state->adapters[1].guid);
  EXPECT_EQ(state->adapters[1].connectionName, "murvik1");

  Result disabled = Tool("disable @root\\net\\0001");  // instance ids ignore case
  EXPECT_EQ(disabled.status, 0) << disabled.out;
  EXPECT_NE(disabled.out.find("ROOT\\NET\\0001 : Disabled"), std::string::npos) << disabled.out;
  // Disabling takes down only the addressed interface, and enabling brings it back up.
  EXPECT_FALSE(platform::InterfaceIsUp("murvik1"));
  EXPECT_TRUE(platform::InterfaceIsUp("murvik0"));
  EXPECT_EQ(Tool("enable @ROOT\\NET\\0001").status, 0);
  EXPECT_TRUE(platform::InterfaceIsUp("murvik1"));

  // An instance id with no adapter behind it fails with status 1, not as a usage error.
  Result unknown = Tool("disable @ROOT\\NET\\0042");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no adapter ROOT\\NET\\0042"), std::string::npos) << unknown.out;
}

// The interfaces are deleted while the state file keeps both adapters; the next command, find,
// recreates them and restores the disabled one as down.
TEST_F(TapinstallTest, InterfacesGoneAfterARebootComeBackWithTheNextCommand) {
  ENTER_NETNS(ns);
  ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  ASSERT_EQ(Tool("disable @ROOT\\NET\\0001").status, 0);
  std::string error;
  for (const char* name : {"murvik0", "murvik1"}) {
    ASSERT_TRUE(platform::RemovePersistentTap(name, &error)) << error;
    ASSERT_FALSE(platform::InterfaceExists(name));
  }
  EXPECT_EQ(Find().size(), 2u);
  EXPECT_TRUE(platform::InterfaceIsUp("murvik0"));
  ASSERT_TRUE(platform::InterfaceExists("murvik1"));
  EXPECT_FALSE(platform::InterfaceIsUp("murvik1")) << "still disabled";
}

TEST_F(TapinstallTest, RemoveOneOrAllAndReuseTheLowestFreeNames) {
  ENTER_NETNS(ns);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  Result one = Tool("remove @ROOT\\NET\\0001");
  EXPECT_EQ(one.status, 0);
  // Removal prints one line per removed adapter followed by a count.
  EXPECT_EQ(one.out, "ROOT\\NET\\0001 : Removed\n1 device(s) were removed.\n");
  EXPECT_FALSE(platform::InterfaceExists("murvik1"));
  // The remaining adapters keep their ids and descriptions: 0002 stays " #3" even though " #2" is
  // now free.
  EXPECT_EQ(Find(),
            (std::vector<ADAPTERINFO>{{kBase, "", "ROOT\\NET\\0000", ""}, {kBase + " #3", "", "ROOT\\NET\\0002", ""}}));

  // The next install reuses the lowest free id 0001, with description " #2" and interface murvik1.
  ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  auto state = driver::LoadAdapterState(nullptr);
  ASSERT_TRUE(state);
  ASSERT_NE(state->Find("ROOT\\NET\\0001"), nullptr);
  EXPECT_EQ(state->Find("ROOT\\NET\\0001")->description, kBase + " #2");
  EXPECT_EQ(state->Find("ROOT\\NET\\0001")->connectionName, "murvik1");

  // An adapter a session holds stays, and says why.
  platform::TapAttachment held;
  // A descriptor attached to murvik2 makes removal of ROOT\NET\0002 fail with status 1, and all
  // three adapters stay listed.
  ASSERT_TRUE(held.Attach("murvik2", false, nullptr));
  Result busy = Tool("remove @ROOT\\NET\\0002");
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.out.find("in use"), std::string::npos) << busy.out;
  EXPECT_EQ(Find().size(), 3u);
  held.Detach();

  // Removing by component id removes every adapter and reports the count, 3 here.
  Result all = Tool("remove tap0901");
  EXPECT_EQ(all.status, 0) << all.out;
  EXPECT_NE(all.out.find("3 device(s) were removed."), std::string::npos) << all.out;
  for (const char* name : {"murvik0", "murvik1", "murvik2"}) EXPECT_FALSE(platform::InterfaceExists(name)) << name;
  // With standard error folded in, this single line is the whole output.
  EXPECT_EQ(Tool("find tap0901").out, "No matching devices found.\n");
  Result none = Tool("remove @ROOT\\NET\\0000");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("no adapter ROOT\\NET\\0000"), std::string::npos) << none.out;
}

// Both an INF file whose ComponentId names another component and a missing file give status 1 with
// the path in the message, and no adapter or interface is created.
TEST_F(TapinstallTest, InstallNeedsAnInfFileThatProvidesTheComponent) {
  ENTER_NETNS(ns);
  ASSERT_TRUE(platform::WriteFileAtomic(state_.File("other.inf"), "[Adapter]\nComponentId=other0901\n", 0600, nullptr));
  for (const std::string& inf : {state_.File("other.inf"), std::string("NoSuch.inf")}) {
    Result r = Tool("install " + inf + " tap0901");
    EXPECT_EQ(r.status, 1) << inf;
    EXPECT_NE(r.out.find(inf), std::string::npos) << r.out;
  }
  EXPECT_FALSE(platform::InterfaceExists("murvik0"));
  EXPECT_TRUE(Find().empty());
}

// Each case has a missing, extra or unknown argument, a wrong component id, or an instance id
// without the @ prefix; every one must fail with status 2 and the usage text.
TEST_F(TapinstallTest, BadArgumentsAreUsageErrorsThatTouchNothing) {
  const char* cases[] = {
      "",
      "find",
      "find tap0902",
      "find tap0901 extra",
      "install OemWin2k.inf",
      "install OemWin2k.inf tap0902",
      "remove",
      "remove @",
      "remove ROOT\\NET\\0000",
      "disable tap0901",
      "enable",
      "enable @ROOT\\NET\\0000 extra",
      "frob tap0901",
  };
  for (const char* args : cases) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, 2) << "\"" << args << "\"";
    EXPECT_NE(r.out.find("Usage: tapinstall"), std::string::npos) << "\"" << args << "\": " << r.out;
  }
  // The state lock file does not exist after all these usage errors.
  EXPECT_FALSE(platform::FileExists(driver::AdapterStateLockPath()));
  // --help prints the usage on standard output and exits 0.
  Result help = Tool("--help", false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("install <inf file> tap0901"), std::string::npos);
}

TEST_F(TapinstallTest, WithoutNetAdminChangesAreRefusedAndFindStillLists) {
  ENTER_NETNS(ns);
  if (!platform::FileExists("/usr/bin/setpriv")) {
    if (std::getenv("CI")) FAIL() << "setpriv (util-linux) is missing";
    GTEST_SKIP() << "needs setpriv";
  }
  // setpriv drops every inheritable capability and removes net_admin from the bounding set, so the
  // tool runs without CAP_NET_ADMIN even under root.
  auto unprivileged = [&](const std::string& args) {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-net_admin", "--", kTool};
    for (auto& w : Words(args)) argv.push_back(w);
    return RunProgram(argv, true);
  };
  ASSERT_EQ(Tool("install OemWin2k.inf tap0901").status, 0);
  const std::string before = StateText();
  const std::string missing = platform::NetAdminMissingText();

  // Every command that would change an adapter fails with status 1 and the platform's
  // missing-capability text.
  for (const char* args : {"install OemWin2k.inf tap0901", "disable @ROOT\\NET\\0000", "remove tap0901"}) {
    Result r = unprivileged(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.out.find(missing), std::string::npos) << args << ": " << r.out;
  }
  // The refused commands left the state file unchanged, created no murvik1 and kept murvik0 up.
  EXPECT_EQ(StateText(), before) << "nothing recorded";
  EXPECT_FALSE(platform::InterfaceExists("murvik1"));
  EXPECT_TRUE(platform::InterfaceIsUp("murvik0"));

  // With murvik0 deleted, an unprivileged find still lists the recorded adapter with status 0,
  // warns that its interface is missing and does not recreate it.
  ASSERT_TRUE(platform::RemovePersistentTap("murvik0", nullptr));
  Result find = unprivileged("find tap0901");
  EXPECT_EQ(find.status, 0);
  EXPECT_EQ(ParseAdapterFind(find.out).size(), 1u) << find.out;
  EXPECT_NE(find.out.find("warning: interface murvik0 of ROOT\\NET\\0000 is missing"), std::string::npos) << find.out;
  EXPECT_NE(find.out.find(missing), std::string::npos) << find.out;
  EXPECT_FALSE(platform::InterfaceExists("murvik0"));
}

TEST_F(TapinstallTest, DamagedStateIsReportedAndKept) {
  ENTER_NETNS(ns);
  // The single adapter record holds only a ConnectionName; both find and install reject the file
  // with status 1.
  const std::string damaged = "{\"adapters\": [ {\"ConnectionName\": \"eth0\"} ]}";
  ASSERT_TRUE(platform::WriteFileAtomic(driver::AdapterStateFilePath(), damaged, 0600, nullptr));
  for (const char* args : {"find tap0901", "install OemWin2k.inf tap0901"}) {
    Result r = Tool(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.out.find("is damaged"), std::string::npos) << r.out;
  }
  // The damaged file stays exactly as written.
  EXPECT_EQ(StateText(), damaged);
}

TEST_F(TapinstallTest, ManagerCreatesSwitchesAndRestartsAdaptersThroughTheTool) {
  ENTER_NETNS(ns);
  CVirComMgr mgr(kDriverFolder);  // made inside the namespace: its worker and tools run there
  // The state directory is empty, so the manager starts with no adapters.
  mgr.RefreshAdapters();
  EXPECT_TRUE(mgr.Adapters().empty());

  // RequestNewAdapter runs the install on the worker; WaitIdle waits for it, and TakeNewAdapter
  // hands the result over once, returning false on a second call.
  mgr.RequestNewAdapter();
  ASSERT_TRUE(WaitIdle(mgr));
  ADAPTERINFO first;
  ASSERT_TRUE(mgr.TakeNewAdapter(first));
  EXPECT_EQ(first.Description, kBase);
  EXPECT_EQ(first.PnpInstanceID, "ROOT\\NET\\0000");
  EXPECT_EQ(first.ConnectionName, "murvik0");
  auto state = driver::LoadAdapterState(nullptr);
  ASSERT_TRUE(state && state->adapters.size() == 1);
  // The GUID handed back matches the one the tool recorded in the state file.
  EXPECT_EQ(first.InstanceGuid, state->adapters[0].guid);
  EXPECT_FALSE(mgr.TakeNewAdapter(first));

  mgr.RequestNewAdapter();
  ASSERT_TRUE(WaitIdle(mgr));
  ADAPTERINFO second;
  ASSERT_TRUE(mgr.TakeNewAdapter(second));
  EXPECT_EQ(second.Description, kBase + " #2");
  // AdapterExists, AdapterGuid and AdapterConnectionName each look an adapter up by its
  // description.
  EXPECT_TRUE(mgr.AdapterExists(kBase));
  EXPECT_EQ(mgr.AdapterGuid(kBase + " #2"), second.InstanceGuid);
  EXPECT_EQ(mgr.AdapterConnectionName(kBase + " #2"), "murvik1");

  platform::TapAttachment tap;
  ASSERT_TRUE(tap.Attach(mgr.AdapterConnectionName(kBase), false, nullptr));
  EXPECT_TRUE(platform::InterfaceHasCarrier("murvik0"));
  // Disconnect and Connect switch carrier on the attached interface, and the change is visible by
  // the time they return.
  EXPECT_TRUE(mgr.DisconnectAdapter(kBase));
  EXPECT_FALSE(platform::InterfaceHasCarrier("murvik0"));
  EXPECT_TRUE(mgr.ConnectAdapter(kBase));
  EXPECT_TRUE(platform::InterfaceHasCarrier("murvik0"));

  // Disable and Enable are queued; WaitForQueuedCommands waits up to 10 s before the interface
  // state is checked.
  mgr.DisableAdapter(kBase);
  ASSERT_TRUE(mgr.WaitForQueuedCommands(10000));
  EXPECT_FALSE(platform::InterfaceIsUp("murvik0"));
  mgr.EnableAdapter(kBase);
  ASSERT_TRUE(mgr.WaitForQueuedCommands(10000));
  EXPECT_TRUE(platform::InterfaceIsUp("murvik0"));
  tap.Detach();

  ASSERT_TRUE(platform::RemovePersistentTap("murvik1", nullptr));
  // Both calls return false, one because the adapter's interface is gone and one because the
  // description is not listed.
  EXPECT_FALSE(mgr.DisconnectAdapter(kBase + " #2")) << "its interface is gone";
  EXPECT_FALSE(mgr.ConnectAdapter("not listed"));
}

}  // namespace
}  // namespace murvik
