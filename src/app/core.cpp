#include "app/core.h"

#include "devices/tap_device.h"
#include "devices/vir_com.h"
#include "platform/key_store.h"
#include "platform/paths.h"

namespace murvik {

namespace {
std::string FolderOr(const std::string& folder) { return folder.empty() ? platform::DriverFolder() : folder; }
}  // namespace

TCore::TCore(platform::EventLoop& loop, Options options)
    : loop_(loop),
      work_(loop),
      names_(platform::KeyStore::User()),
      devices_(FolderOr(options.driverFolder)),
      relayLists_(loop, work_),
      deviceRefresh_(loop, work_) {
  services_.loop = &loop_;
  services_.work = &work_;
  services_.names = &names_;
  services_.adapters = &devices_;
  services_.directComDelivery = options.directComDelivery;
  services_.defaultLoginServer = settings_.defaultLoginServer;
  services_.mtu = settings_.MTU;
  // A refresh that began before the ask may miss a pair made just now: each start waits for one
  // of its own, and every start asked meanwhile shares it.
  services_.refreshDevices = [this](std::function<void()> then) {
    auto refresh = [this] {
      devices_.RefreshPorts();
      devices_.RefreshAdapters();
      return true;
    };
    deviceRefresh_.Ask("", true, refresh, [then = std::move(then)](const bool&) { then(); });
  };
  services_.getServerList = [this](const std::string& host, auto then) {
    relayLists_.Ask(host, [then = std::move(then)](const TSessionRelayLists::Answer& a) { then(a.second); });
  };
  services_.pinWiring = [this](const std::string& vport, bool pinned) {
    if (pinned)
      devices_.SetPinsOnOpen(vport);
    else
      devices_.RestorePins(vport);
  };
  InstallClientServices(&services_);
  // Boxes from workers, and from inside the core's own operations, wait for the loop.
  if (options.messages) SetMessageHandler(options.messages);
  SetMessageLoop(&loop_);

  VirComPorts() =
      [this, folder = FolderOr(options.driverFolder)](const VirComPortRequest& r) -> std::unique_ptr<IVirComPort> {
    return std::make_unique<TVirCom>(
        r, [this](const std::string& com) { return devices_.HiddenPortName(com); }, folder);
  };
  TapDevices() = [this](const TapDeviceRequest& r) -> std::unique_ptr<ITapDevice> {
    return std::make_unique<TTapDevice>(
        r.adapterName, r.receiver, [this](const std::string& d) { return devices_.AdapterConnectionName(d); }, r.host);
  };
}

TCore::~TCore() {
  sessions_.Clear();
  VirComPorts() = nullptr;
  TapDevices() = nullptr;
  InstallClientServices(nullptr);
  SetMessageLoop(nullptr);
  work_.Shutdown(0);
}

bool TCore::LoadSettings(const std::string& iniPath, std::string* error) {
  const bool ok = settings_.Load(iniPath, error);
  services_.defaultLoginServer = settings_.defaultLoginServer;
  services_.mtu = settings_.MTU;
  return ok;
}

void TCore::PrepareNames(const std::vector<TClient*>& sessions) {
  std::vector<std::string> sns;
  for (const TClient* s : sessions) sns.push_back(s->SN);
  names_.PrepareNames(sns);
}

void TCore::StopSessions() { sessions_.StopAll(); }

bool TCore::GoodbyesSent() { return TClient::PendingGoodbyes() == 0; }

void TCore::Shutdown(int waitMs) {
  // The adapters of the stopped channels are disabled by the adapter tool.
  devices_.WaitForQueuedCommands(waitMs);
  work_.Shutdown(200);
}

}  // namespace murvik
