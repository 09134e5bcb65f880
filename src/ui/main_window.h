#pragma once
// The main window: the module tree on the left, the module frames on the right, and every user
// command on modules, groups, Ethernet devices and the group account.
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_state_worker.h"
#include "cloud/group_commands.h"
#include "config/config_file.h"
#include "ui/io_server_frame.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace murvik {
class TCore;
class TClient;
namespace platform {
class SharedRunLock;
}
}  // namespace murvik

namespace murvik::ui {

class TClientDlg;
class TDialogs;

// The image index of a tree node is its kind.
enum TreeNodeKind { kGroupNode = 0, kModuleNode = 1, kDeviceNode = 2 };

class TfrmMain : public QMainWindow, public IIOServerFrameHost {
  Q_OBJECT
 public:
  static constexpr const char* kCaption = "MURVIK  V3.9";

  explicit TfrmMain(TCore& core, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The creation steps after the window exists: client names, configuration, tree, the frames
  // of the first screen, then the modules named on the command line.
  void Initialize(const QStringList& arguments);
  // What can wait until the window has painted once (it runs then, or when called first): the
  // other frames, the dialogs, the device lists and the cloud-state worker.
  void FinishStartup();

  // The frame operations the other windows use.
  void OpenIOServerFrame(TClient* session);
  void CloseIOServerFrame(TClient* session);
  void RefreshIOServerFrame(TClient* session);
  void LayoutFrames();
  void BuildTree();
  void ReopenFrames();

  // The frame's requests (window messages of the described system).
  void IOServerRun(TfraIOServer* frame, TClient* session) override;
  void IOServerStop(TfraIOServer* frame, TClient* session) override;
  void IOServerEdit(TfraIOServer* frame, TClient* session) override;
  void IOServerClose(TfraIOServer* frame, TClient* session) override;
  void IOServerTest(TfraIOServer* frame, TClient* session) override;
  void IOServerRelayout(TClient* session) override;

  // A second start of the program, or a click on the tray icon.
  void ShowMainForm();
  // SIGTERM/SIGINT: every session says goodbye, the window closes without asking.
  void CloseWithoutAsking();

  // The commands.
  void BtnNewClick();
  void EditModule(TClient* session, bool fromFrame);
  void DeleteModule();
  void NewGroup();
  void DeleteGroup();
  void RenameGroup();
  void NewNetDevice();
  void DeleteNetDevice();
  void EditNetDevice();
  void Search();
  void btnLoginClick();
  void btnUpConfClick();
  void btnDnConfClick();
  void Timer1Timer();

  // For the tests and the other windows.
  const std::vector<TfraIOServer*>& Frames();
  const std::vector<std::string>& GroupList() const { return state_.groupList; }
  QTreeWidget* Tree() const { return tree_; }
  QMenu* Popup() const { return popup_; }
  TCloudState& CloudState() { return cloud_; }
  // Ends the cloud-state worker for good (closing; tests that publish states themselves).
  void StopCloudStateWorker();
  TLoginState& Login() { return login_; }
  QTreeWidgetItem* ClickedNode() const { return clicked_; }
  void SetClickedNode(QTreeWidgetItem* node);
  // Shows the popup entries that fit the node's kind (all six hidden without a node).
  void UpdatePopupFor(QTreeWidgetItem* node);
  QTreeWidgetItem* FindGroupNode(const std::string& name) const;
  QTreeWidgetItem* FindIOServerNode(const std::string& sn) const;
  TfraIOServer* FrameOf(TClient* session);
  bool SaveConfiguration();
  // The other windows, made once: at FinishStartup, or at the first command that needs them.
  TDialogs& Dialogs();
  TClientDlg& Wizard();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildTray();
  QTreeWidgetItem* AddModuleNode(TClient* session);
  TfraIOServer* CreateFrame(TClient* session);
  void CreatePendingFrames();
  void DestroyAllFrames();
  void TreeDoubleClick();
  void ShowPopupAt(const QPoint& globalPos);
  TClient* SessionOf(const QTreeWidgetItem* node) const;
  TGroupCommands GroupCommands();
  bool ReloadConfiguration(std::string& error);
  void PublishSerialNumbers();
  void StopAllSessions();
  void HoldRunLock();

  TCore& core_;
  std::string configPath_;
  TMainWindowState state_;
  std::vector<TfraIOServer*> frames_;
  // Open frames below the first screen wait for the first paint, so the window shows sooner.
  std::vector<TClient*> pendingFrames_;
  bool painted_ = false;
  bool startupFinished_ = false;
  TLoginState login_;
  TCloudState cloud_;
  std::unique_ptr<TCloudStateWorker> cloudWorker_;
  std::mutex serialNumbersMutex_;  // the worker reads them on its thread
  std::vector<std::string> serialNumbers_;
  std::unique_ptr<TDialogs> dialogs_;
  // Held while the window keeps the configuration: a download by another program then waits
  // instead of replacing the file under us (our next save would overwrite it).
  std::unique_ptr<platform::SharedRunLock> runLock_;
  bool closingWithoutQuestion_ = false;

  QTreeWidget* tree_ = nullptr;
  QTreeWidgetItem* clicked_ = nullptr;
  QLineEdit* editSN_ = nullptr;
  QScrollArea* scrollBox_ = nullptr;
  QWidget* frameHolder_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* actDeleteGroup_ = nullptr;
  QAction* actRenameGroup_ = nullptr;
  QAction* actDeleteModule_ = nullptr;
  QAction* actNewDevice_ = nullptr;
  QAction* actDeleteDevice_ = nullptr;
  QAction* actEditDevice_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* timer1_ = nullptr;
};

}  // namespace murvik::ui
