#pragma once
// The context of a running program: the event loop's workers, the settings, the device manager,
// the relay lists, the client names, the sessions and the message boxes, wired once. murvikd
// builds one on its poll loop, the desktop program on the Qt loop, tests on a manual loop.
#include <string>
#include <vector>

#include "cloud/session_relay_lists.h"
#include "config/client_name_mgr.h"
#include "config/global_conf.h"
#include "devices/vir_com_mgr.h"
#include "platform/background_work.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/shared_requests.h"
#include "tunnel/client.h"
#include "tunnel/client_mgr.h"

namespace murvik {

class TCore {
 public:
  struct Options {
    std::string driverFolder;        // setupc and tapinstall; the one beside the program when empty
    bool directComDelivery = false;  // the loop's Now() may be read from any thread
    MessageHandler messages;         // the program's message boxes; the stderr default when empty
  };

  // Wires the core and makes it the one the sessions and channels of this process use.
  TCore(platform::EventLoop& loop, Options options);
  // Stops what still runs; call Shutdown first while the loop can still run.
  ~TCore();
  TCore(const TCore&) = delete;
  TCore& operator=(const TCore&) = delete;

  // Reads MURVIK3.INI; false with the reason when a value was unusable (its default is kept).
  bool LoadSettings(const std::string& iniPath, std::string* error);
  // Gives the sessions that lack one their client name, in one write of the key store.
  void PrepareNames(const std::vector<TClient*>& sessions);
  // Loop thread: stops every session; the repeated goodbyes follow within ShutdownDone.
  void StopSessions();
  // True once the stopped sessions' repeated goodbyes have gone out; the loop runs meanwhile.
  bool GoodbyesSent();
  // The end: waits up to waitMs for the device commands and the workers. A worker still looking a
  // name up is left behind (it cannot be interrupted); Running() then tells.
  void Shutdown(int waitMs);

  platform::EventLoop& Loop() { return loop_; }
  platform::BackgroundWork& Work() { return work_; }
  TGlobalConf& Settings() { return settings_; }
  TClientNameMgr& Names() { return names_; }
  CVirComMgr& Devices() { return devices_; }
  TSessionRelayLists& RelayLists() { return relayLists_; }
  TClientMgr& Sessions() { return sessions_; }
  TClientServices& Services() { return services_; }

 private:
  platform::EventLoop& loop_;
  platform::BackgroundWork work_;
  TGlobalConf settings_;
  TClientNameMgr names_;
  CVirComMgr devices_;
  TSessionRelayLists relayLists_;
  platform::SharedRequests<bool> deviceRefresh_;
  TClientServices services_;
  // Last: destroyed first, while everything its sessions use is still there.
  TClientMgr sessions_;
};

}  // namespace murvik
