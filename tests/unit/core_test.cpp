// The context object: its sessions run on its loop with its services, and its end takes them away.
#include "app/core.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/manual_loop.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace murvik {
namespace {

TEST(CoreTest, SessionsRunOnTheCoresServicesUntilItEnds) {
  test::TempDir home;
  // Points the configuration home at a temporary folder before the core starts.
  setenv("MURVIK_HOME", home.Path().c_str(), 1);
  test::ScriptedServer login;
  platform::ManualLoop loop;
  {
    // No tools in this folder: the device lists come back empty, the start goes on.
    TCore::Options options;
    options.driverFolder = home.File("no-driver-folder");
    TCore core(loop, options);
    // While the core lives, the global services are its own services, bound to the manual loop.
    EXPECT_EQ(&ClientServices(), &core.Services());
    EXPECT_EQ(core.Services().loop, &loop);

    auto module = TClientMgr::CreateIOServer(0);
    // With every channel off, the start needs no device.
    for (auto& c : module->channels) c->USE = 0;
    module->SN = "12345678901";
    module->LOGNAME = "127.0.0.1";
    module->LOGPORT = login.Port();
    TClient* s = module.get();
    core.Sessions().Add(std::move(module));
    core.PrepareNames({s});
    ASSERT_EQ(core.Names().Items().size(), 1u);

    ASSERT_TRUE(s->Start());
    EXPECT_TRUE(s->IsStarting()) << "the device refresh and the relay list run on workers";
    // Drains posted work until starting ends, for at most 100 rounds of WaitForPosted(50) followed
    // by RunPending.
    for (int i = 0; i < 100 && s->IsStarting(); ++i) {
      loop.WaitForPosted(50);
      loop.RunPending();
    }
    auto reg = login.NextOf(wire::REGISTER);
    ASSERT_TRUE(reg);
    std::string sentName;  // UTF-16LE on the wire
    // Keeps the low byte of each of the 14 UTF-16 units that start at byte 80 of the register
    // packet.
    for (std::size_t i = 80; i < 80 + 28; i += 2) sentName += static_cast<char>(reg->bytes[i]);
    EXPECT_EQ(sentName, core.Names().Items()[0].clientName);

    // Challenge, response and then REG_OK bring the session to RegState 4.
    ASSERT_TRUE(test::DeliverTo(loop, login, test::RegChallenge(5, {})));
    ASSERT_TRUE(login.NextOf(wire::REG_RESPONSE));
    ASSERT_TRUE(test::DeliverTo(loop, login, test::Packet(wire::REG_OK, {})));
    ASSERT_EQ(s->RegState(), 4);
    // Stopping sends one NAK at once; the goodbyes count as sent only after the loop clock
    // advances by 10, when a second NAK follows.
    core.StopSessions();
    EXPECT_TRUE(login.NextOf(wire::NAK));
    EXPECT_FALSE(core.GoodbyesSent());
    loop.Advance(10);
    EXPECT_TRUE(core.GoodbyesSent());
    EXPECT_TRUE(login.NextOf(wire::NAK));
    core.Shutdown(1000);
  }
  EXPECT_EQ(ClientServices().loop, nullptr) << "the default services are back";
  unsetenv("MURVIK_HOME");
}

}  // namespace
}  // namespace murvik
