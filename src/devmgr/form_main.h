#pragma once
// The driver manager's window: the virtual serial port pairs and the TAP adapters as the tools
// in the driver folder report them, and the buttons that change them. Every tool run happens on
// a worker thread, one operation at a time; meanwhile the page says what runs and the window
// keeps painting. The lists are rebuilt when the window is activated and after every change.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/vir_com_mgr.h"
#include "devmgr/dev_mgr_lists.h"
#include "devmgr/driver_tools.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;

namespace murvik::devmgr {

class TfrmDelCOMDlg;

class TFormMain : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::string driverFolder;         // ends in "/"
    int toolTimeLimitMs = 60 * 1000;  // a tool still running then is ended
  };
  explicit TFormMain(Options options, QWidget* parent = nullptr);
  // Waits for a running operation: a tool cut off halfway could leave a device half made.
  ~TFormMain() override;

  void FormActivate();
  void BtnFreshComClick();
  void BtnNewComClick();
  void BtnDelComClick();
  void BtnDelAllComClick();
  void BtnDelCom2Click();
  void BtnFreshAdapterClick();
  void BtnNewAdapterClick();
  void BtnDelAdapterClick();
  void BtnDelAllAdapterClick();

  // An operation's tools are running, or one waits for them.
  bool Busy() const { return busy_ || pending_ != nullptr; }
  TfrmDelCOMDlg& DelComDlg() const { return *delComDlg_; }
  const std::vector<SSerInfo>& Ports() const { return ports_; }
  const std::vector<TAdapterRecord>& Adapters() const { return adapters_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // What an operation does on the GUI thread once its tools have run.
  using GuiStep = std::function<void()>;

  struct ButtonSpec {
    const char* name;
    const char* caption;
    void (TFormMain::*handler)();
  };
  struct PageSpec {
    const char* pageName;
    const char* title;
    const char* listName;
    const char* labelName;
    std::vector<ButtonSpec> buttons;
  };
  QWidget* MakePage(const PageSpec& spec, QListWidget** list, QLabel** label);
  // Shows runningText (when given) in label, runs work on the worker and then its step.
  void StartWork(QLabel* label, const char* runningText, std::function<GuiStep()> work);
  void FinishWork(QLabel* label, const GuiStep& then);
  void SetButtonsEnabled(bool enabled);

  // A change answers the errors to show, or nullopt when it found nothing to act on.
  using ChangeOutcome = std::optional<std::vector<std::string>>;
  enum class Page { Com, Adapter };
  // Runs op now, or once the running operation has ended: a click that came while the lists
  // were refreshed (the click that activated the window) is not lost. The latest one waits.
  void WhenIdle(std::function<void()> op);
  // Runs change on the worker, then refreshes the page's list.
  void Change(Page page, const char* runningText, std::function<ChangeOutcome()> change);

  // On the worker: the lists from the tools, and the step that shows them.
  GuiStep RefreshComPorts();
  GuiStep RefreshAdapters();
  static GuiStep Then(GuiStep show, std::vector<std::string> errors);
  static std::string SelectedText(QListWidget* list);
  void ShowPorts(std::vector<SSerInfo> ports, const std::string& listError);
  void ShowAdapters(std::vector<TAdapterRecord> adapters, const std::string& listError);
  // A list that cannot be read says so once, not at every activation.
  void ReportListError(std::string& lastShown, const std::string& error);

  TDriverTools tools_;
  TfrmDelCOMDlg* delComDlg_;

  QTabWidget* pages_;
  QListWidget* listBoxCom_;
  QLabel* labelCom_;
  QListWidget* listBoxAdapter_;
  QLabel* labelAdapter_;
  std::vector<QPushButton*> buttons_;
  QTimer* busyLook_;

  std::vector<SSerInfo> ports_;
  std::vector<TAdapterRecord> adapters_;
  std::string comListError_, adapterListError_;

  bool busy_ = false;
  std::function<void()> pending_;
  std::thread worker_;
};

}  // namespace murvik::devmgr
