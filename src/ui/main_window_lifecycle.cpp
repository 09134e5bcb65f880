// The window's life: the creation steps, saving the configuration, closing.
#include <QApplication>
#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "app/client_config_file.h"
#include "app/core.h"
#include "diagnostics/server_log.h"
#include "platform/key_store.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "tunnel/client.h"
#include "ui/main_window.h"

namespace murvik::ui {

void TfrmMain::Initialize(const QStringList& arguments) {
  ServerLog().Open(TServerLog::kSourceId);
  try {
    // A failure to read the client names is shown, and startup goes on.
    core_.Names().LoadNames();
  } catch (const std::exception& e) {
    ShowError(std::string("无法读取模块客户端名称：") + e.what());
  }
  // The lock is taken before the configuration file is read.
  HoldRunLock();
  const ConfigLoadResult loaded = LoadConfigFile(configPath_, core_.Sessions(), state_);
  if (loaded.status == ConfigLoadResult::Failed)
    ShowError(loaded.unsupportedModel ? loaded.error : "配置文件无法读取：" + loaded.error);
  BuildTree();
  ReopenFrames();
  // The serial numbers are published before the worker exists, because its callback returns a copy
  // of them under the mutex.
  PublishSerialNumbers();
  TwhSession http;
  http.caFile = core_.Settings().caFile;
  // The worker is only created here; FinishStartup starts it after the first paint.
  cloudWorker_ = std::make_unique<TCloudStateWorker>(
      core_.Settings().cloudApiHost,
      [this] {
        std::lock_guard lock(serialNumbersMutex_);
        return serialNumbers_;
      },
      cloud_, http);

  if (arguments.isEmpty()) return;
  TClientMgr& mgr = core_.Sessions();
  std::vector<TClient*> toStart;
  // "*" starts every module. Otherwise each argument is matched against module names, and a name
  // shared by several modules starts all of them.
  if (arguments.front() == "*") {
    for (int i = 0; i < mgr.Count(); ++i) toStart.push_back(mgr.At(i));
  } else {
    for (const QString& name : arguments)
      for (int i = 0; i < mgr.Count(); ++i)
        if (QString::fromStdString(mgr.At(i)->NAME) == name) toStart.push_back(mgr.At(i));
  }
  try {
    core_.PrepareNames(toStart);
  } catch (const platform::KeyStoreError&) {
    // The names still hold for this run.
  }
  for (TClient* s : toStart)
    if (!s->IsRunning()) s->Start();
}

void TfrmMain::HoldRunLock() {
  // The configuration directory is created first so that the lock file has somewhere to live. A
  // lock that cannot be taken is only reported on stderr, and the window goes on without it.
  platform::MakeDirs(platform::ConfigDir());
  runLock_ = std::make_unique<platform::SharedRunLock>(SessionLockPath(), [] {
    std::fputs("MURVIK3: waiting for a download of the configuration to finish\n", stderr);
  });
  if (!runLock_->Held())
    std::fprintf(stderr, "MURVIK3: cannot lock %s (%s): a download by another program will not see this one\n",
                 SessionLockPath().c_str(), runLock_->Error().c_str());
}

bool TfrmMain::SaveConfiguration() {
  // The open list is rebuilt from the built frames followed by the pending ones, so frames not yet
  // built stay open in the file.
  state_.openList.clear();
  for (TfraIOServer* f : frames_) state_.openList.push_back(f->Session()->SN);
  for (TClient* session : pendingFrames_) state_.openList.push_back(session->SN);
  std::string error, info;
  if (!SaveConfigFile(configPath_, core_.Sessions(), state_, &error, &info)) {
    // Nothing the user changed may vanish silently.
    ShowError("配置文件保存失败：" + error);
    return false;
  }
  if (!info.empty()) ShowInfo(info);
  return true;
}

void TfrmMain::StopAllSessions() {
  std::vector<TClient*> running;
  TClientMgr& mgr = core_.Sessions();
  for (int i = 0; i < mgr.Count(); ++i)
    if (mgr.At(i)->IsRunning()) running.push_back(mgr.At(i));
  TClient::StopSessions(running);
}

bool TfrmMain::event(QEvent* event) {
  // Only the first paint counts. FinishStartup is queued so that it runs after this paint, and
  // painted_ lets ReopenFrames build every frame from now on.
  if (event->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    QTimer::singleShot(0, this, [this] { FinishStartup(); });
  }
  return QMainWindow::event(event);
}

void TfrmMain::FinishStartup() {
  // FinishStartup is public and may be called before the first paint, so a second call returns at
  // once.
  if (startupFinished_) return;
  startupFinished_ = true;
  CreatePendingFrames();
  Dialogs();
  // The device tools may take a while: the lists fill in behind the window.
  core_.Work().Run([this] {
    core_.Devices().RefreshPorts();
    core_.Devices().RefreshAdapters();
    // The refresh needs no follow-up on the event loop, so an empty task is returned.
    return platform::EventLoop::Task([] {});
  });
  if (cloudWorker_) cloudWorker_->Start();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  TClientMgr& mgr = core_.Sessions();
  bool anyRunning = false;
  for (int i = 0; i < mgr.Count(); ++i) anyRunning |= mgr.At(i)->IsRunning();
  // CloseWithoutAsking sets closingWithoutQuestion_, which skips the question.
  if (anyRunning && !closingWithoutQuestion_ && !AskYesNo("模块连接中，是否退出？")) {
    event->ignore();
    return;
  }
  // The timer stops before frames and nodes are destroyed, so Timer1Timer cannot touch them.
  // clicked_ is cleared before the tree deletes its items.
  timer1_->stop();
  DestroyAllFrames();
  clicked_ = nullptr;
  tree_->clear();
  StopAllSessions();
  // The sessions are destroyed once their repeated goodbyes have gone out (see RunMurvik3).
  if (tray_) tray_->hide();
  event->accept();
  QApplication::quit();
}

void TfrmMain::CloseWithoutAsking() {
  closingWithoutQuestion_ = true;
  close();
}

}  // namespace murvik::ui
