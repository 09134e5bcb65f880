// The group account's commands and the cloud state shown beside each module node. The commands
// wait for the service on a worker behind the busy indicator; their dialogs and the reload of a
// downloaded configuration run on the GUI thread.
#include <QTreeWidget>
#include <optional>

#include "app/client_config_file.h"
#include "app/core.h"
#include "cloud/reply_lines.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "tunnel/client.h"
#include "ui/busy_work.h"
#include "ui/dialogs_set.h"
#include "ui/main_window.h"

namespace murvik::ui {

namespace {
const char kWaitForService[] = "正在连接服务器，请稍后...";
}  // namespace

TGroupCommands TfrmMain::GroupCommands() {
  TGroupCommands c;
  c.cloudHost = core_.Settings().cloudApiHost;
  c.http.caFile = core_.Settings().caFile;
  c.login = &login_;
  c.configPath = configPath_;
  c.confirm = [this](const std::string& question) {
    bool yes = false;
    CallOnGuiThread([&] { yes = Dialogs().RunQuery(question); });
    return yes;
  };
  return c;
}

void TfrmMain::btnLoginClick() {
  TGroupCommands c = GroupCommands();
  // The dialog first, on this thread; the request then waits off it.
  std::string group, password;
  if (!Dialogs().RunGroupLogin(c, group, password)) return;
  TGivenGroupLogin answered{group, password};
  RunWithBusyIndicator(this, kWaitForService, [&] { murvik::btnLoginClick(c, answered); });
}

void TfrmMain::btnUpConfClick() {
  TGroupCommands c = GroupCommands();
  RunWithBusyIndicator(this, kWaitForService, [&] { murvik::btnUpConfClick(c); });
}

void TfrmMain::btnDnConfClick() {
  TGroupCommands c = GroupCommands();
  // Another program running sessions of this configuration counts as a running session too. Our
  // own hold on the lock is let go for the command and taken again after it.
  std::optional<platform::ExclusiveRunLock> lock;
  c.anySessionRunning = [&] {
    bool running = false;
    CallOnGuiThread([&] {
      TClientMgr& mgr = core_.Sessions();
      for (int i = 0; i < mgr.Count(); ++i) running |= mgr.At(i)->IsRunning();
      if (!running) runLock_.reset();
    });
    if (running) return true;
    lock.emplace(SessionLockPath());
    return lock->Busy();
  };
  c.checkConfig = [](const std::string& bytes, std::string& error) {
    TClientMgr scratch;
    TMainWindowState state;
    const ConfigLoadResult r = LoadConfigBytes(bytes, scratch, state);
    error = r.error;
    return r.status == ConfigLoadResult::Loaded;
  };
  c.reloadConfig = [this](std::string& error) {
    bool ok = false;
    CallOnGuiThread([&] { ok = ReloadConfiguration(error); });
    return ok;
  };
  RunWithBusyIndicator(this, kWaitForService, [&] { murvik::btnDnConfClick(c); });
  lock.reset();
  if (!runLock_) HoldRunLock();
}

bool TfrmMain::ReloadConfiguration(std::string& error) {
  DestroyAllFrames();
  TMainWindowState state;
  const ConfigLoadResult r = LoadConfigFile(configPath_, core_.Sessions(), state);
  if (r.status != ConfigLoadResult::Loaded) {
    error = r.error;
    ReopenFrames();
    return false;
  }
  state_ = state;
  PublishSerialNumbers();
  BuildTree();
  ReopenFrames();
  return true;
}

void TfrmMain::PublishSerialNumbers() {
  std::vector<std::string> sns;
  TClientMgr& mgr = core_.Sessions();
  for (int i = 0; i < mgr.Count(); ++i)
    if (mgr.At(i)->LOGNAME.empty()) sns.push_back(mgr.At(i)->SN);
  std::lock_guard lock(serialNumbersMutex_);
  serialNumbers_ = std::move(sns);
}

void TfrmMain::StopCloudStateWorker() { cloudWorker_.reset(); }

void TfrmMain::Timer1Timer() {
  for (TfraIOServer* f : frames_) f->RefreshLiveStatus();
  std::string snText, stateText;
  {
    std::lock_guard lock(cloud_.lock);
    snText = cloud_.CloudSNList;
    stateText = cloud_.CloudStateList;
  }
  const std::vector<std::string> sns = SplitReplyLines(snText);
  const std::vector<std::string> states = SplitReplyLines(stateText);
  const bool loggedIn = cloud_.workerState.load() == 1;
  for (std::size_t i = 0; i < sns.size(); ++i) {
    QTreeWidgetItem* node = FindIOServerNode(sns[i]);
    if (!node) continue;
    const QString name = QString::fromStdString(SessionOf(node)->NAME);
    if (!loggedIn || i >= states.size()) {
      node->setText(0, name);
      continue;
    }
    bool isNumber = false;
    const int code = QString::fromStdString(states[i]).trimmed().toInt(&isNumber);
    if (!isNumber) continue;
    if (code == 1 || code == 2 || code == 12)
      node->setText(0, name + "(在线)");
    else if (code == 3 || code == 5)
      node->setText(0, name + "(忙)");
    else
      node->setText(0, name + "(离线)");
  }
}

}  // namespace murvik::ui
