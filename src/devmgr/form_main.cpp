/*
 * Builds the two-page driver manager window and runs every tool call off the GUI thread, one job
 * at a time. StartWork runs a job on worker_, and the job returns a GuiStep. That step is posted
 * back and run by FinishWork on the GUI thread, and only after that may another job start. A click
 * that arrives while a job runs is kept in pending_, where a later click replaces an earlier one,
 * and it runs right after the current job. Change jobs alter ports or adapters and then refresh
 * that page in the same worker run; activation refreshes both lists.
 */
#include "devmgr/form_main.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "devmgr/del_com_dlg.h"
#include "platform/message_box.h"
#include "widgets/modal.h"
#include "widgets/ui_font.h"

namespace murvik::devmgr {

namespace {
const char kReady[] = "就绪";
// Quick tool runs do not flash the buttons grey.
constexpr int kBusyLookDelayMs = 200;

// The result always holds a vector, so the caller refreshes the list even when there is no error;
// only std::nullopt skips the refresh.
std::optional<std::vector<std::string>> Errors(const TDriverTools::Run& run) {
  std::vector<std::string> errors;
  if (!run.error.empty()) errors.push_back(run.error);
  return errors;
}
}  // namespace

TFormMain::TFormMain(Options options, QWidget* parent)
    : QWidget(parent), tools_(std::move(options.driverFolder), options.toolTimeLimitMs) {
  setObjectName("FormMain");
  setWindowTitle("MURVIK驱动管理");
  setFont(ui::UiFont());
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl");
  pages_->addTab(MakePage({"PageCom",
                           "本地串口",
                           "ListBoxCom",
                           "LabelCom",
                           {{"BtnFreshCom", "刷新", &TFormMain::BtnFreshComClick},
                            {"BtnNewCom", "新建", &TFormMain::BtnNewComClick},
                            {"BtnDelCom", "删除", &TFormMain::BtnDelComClick},
                            {"BtnDelAllCom", "删除所有", &TFormMain::BtnDelAllComClick},
                            {"BtnDelCom2", "释放串口", &TFormMain::BtnDelCom2Click}}},
                          &listBoxCom_, &labelCom_),
                 "本地串口");
  pages_->addTab(MakePage({"PageAdapter",
                           "网口适配器",
                           "ListBoxAdapter",
                           "LabelAdapter",
                           {{"BtnFreshAdapter", "刷新", &TFormMain::BtnFreshAdapterClick},
                            {"BtnNewAdapter", "新建", &TFormMain::BtnNewAdapterClick},
                            {"BtnDelAdapter", "删除", &TFormMain::BtnDelAdapterClick},
                            {"BtnDelAllAdapter", "删除所有", &TFormMain::BtnDelAllAdapterClick}}},
                          &listBoxAdapter_, &labelAdapter_),
                 "网口适配器");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  resize(520, 360);

  busyLook_ = new QTimer(this);
  busyLook_->setSingleShot(true);
  busyLook_->setInterval(kBusyLookDelayMs);
  // The buttons turn grey only if the job is still running after kBusyLookDelayMs; FinishWork
  // stops the timer and enables them again.
  connect(busyLook_, &QTimer::timeout, this, [this] { SetButtonsEnabled(false); });

  // One dialog is kept for the window's whole life, so it reopens showing the COM number chosen
  // last.
  delComDlg_ = new TfrmDelCOMDlg(this);
}

TFormMain::~TFormMain() {
  // Waits for a job that is still running, because destroying a joinable std::thread ends the
  // program.
  if (worker_.joinable()) worker_.join();
}

QWidget* TFormMain::MakePage(const PageSpec& spec, QListWidget** list, QLabel** label) {
  auto* page = new QWidget;
  page->setObjectName(spec.pageName);
  page->setAccessibleName(spec.title);
  *list = new QListWidget(page);
  (*list)->setObjectName(spec.listName);
  (*list)->setAccessibleName(spec.title);
  *label = new QLabel(kReady, page);
  (*label)->setObjectName(spec.labelName);
  auto* grid = new QGridLayout(page);
  // The list fills rows 0 to 5 of column 0. The buttons fill column 1 from row 0, and the stretch
  // after the last button keeps them at the top. The status label spans row 6.
  grid->addWidget(*list, 0, 0, 6, 1);
  int row = 0;
  for (const auto& b : spec.buttons) {
    auto* button = new QPushButton(b.caption, page);
    button->setObjectName(b.name);
    connect(button, &QPushButton::clicked, this, b.handler);
    grid->addWidget(button, row++, 1);
    // buttons_ collects the buttons of both pages, so a running job greys all of them.
    buttons_.push_back(button);
  }
  grid->setRowStretch(row, 1);
  grid->addWidget(*label, 6, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  return page;
}

void TFormMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Each activation refreshes both lists; FormActivate skips the refresh while a job runs.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFormMain::SetButtonsEnabled(bool enabled) {
  for (auto* b : buttons_) b->setEnabled(enabled);
}

void TFormMain::StartWork(QLabel* label, const char* runningText, std::function<GuiStep()> work) {
  // Callers check busy_ first, directly or through WhenIdle, because assigning to worker_ while it
  // still holds an unjoined thread would call std::terminate.
  busy_ = true;
  if (label != nullptr && runningText != nullptr) {
    label->setText(runningText);
    // repaint draws the label at once, before the GUI thread gets back to its event loop.
    label->repaint();
  }
  busyLook_->start();
  // Only a label whose text was changed here is reset to 就绪 when the job ends.
  QLabel* done = runningText != nullptr ? label : nullptr;
  worker_ = std::thread([this, done, work = std::move(work)] {
    GuiStep then;
    try {
      then = work();
    } catch (const std::exception& e) {
      // An exception from the job becomes an error box shown on the GUI thread, so it does not
      // escape the worker thread.
      then = [text = std::string(e.what())] { ShowError(text); };
    }
    // The call is queued, so FinishWork and the step run on the GUI thread, where the widgets may
    // be touched.
    QMetaObject::invokeMethod(
        this, [this, done, then] { FinishWork(done, then); }, Qt::QueuedConnection);
  });
}

void TFormMain::FinishWork(QLabel* label, const GuiStep& then) {
  // Posting this call was the worker's last act, so the join returns almost at once.
  if (worker_.joinable()) worker_.join();
  busy_ = false;
  busyLook_->stop();
  SetButtonsEnabled(true);
  if (label != nullptr) label->setText(kReady);
  // The step runs before the pending click, so that click sees the refreshed lists and can start a
  // job of its own.
  if (then) then();
  if (pending_) {
    auto op = std::move(pending_);
    pending_ = nullptr;
    op();
  }
}

void TFormMain::WhenIdle(std::function<void()> op) {
  if (busy_) {
    // Only one click is kept; a later click while a job runs replaces it.
    pending_ = std::move(op);
    return;
  }
  op();
}

TFormMain::GuiStep TFormMain::RefreshComPorts() {
  auto run = tools_.ListPorts();
  // Runs on the worker thread; the parsed ports and the error are captured by value for the step
  // that runs on the GUI thread.
  return [this, ports = ParsePortList(run.output), error = run.error] { ShowPorts(ports, error); };
}

TFormMain::GuiStep TFormMain::RefreshAdapters() {
  auto run = tools_.FindAdapters();
  // Read after the find: the records then hold every adapter it printed.
  auto state = driver::LoadAdapterState(nullptr);
  return [this, adapters = AdapterList(run.output, state), error = run.error] { ShowAdapters(adapters, error); };
}

// The errors of an operation, then the step that shows the list refreshed after it.
TFormMain::GuiStep TFormMain::Then(GuiStep show, std::vector<std::string> errors) {
  return [show = std::move(show), errors = std::move(errors)] {
    for (const auto& e : errors) ShowError(e);
    if (show) show();
  };
}

void TFormMain::ShowPorts(std::vector<SSerInfo> ports, const std::string& listError) {
  ports_ = std::move(ports);
  listBoxCom_->clear();
  for (const auto& name : ShownComPorts(ports_)) listBoxCom_->addItem(QString::fromStdString(name));
  // Each refresh selects the first row again.
  if (listBoxCom_->count() > 0) listBoxCom_->setCurrentRow(0);
  ReportListError(comListError_, listError);
}

void TFormMain::ShowAdapters(std::vector<TAdapterRecord> adapters, const std::string& listError) {
  adapters_ = std::move(adapters);
  listBoxAdapter_->clear();
  for (const auto& a : adapters_) listBoxAdapter_->addItem(QString::fromStdString(a.ConnectionName));
  if (listBoxAdapter_->count() > 0) listBoxAdapter_->setCurrentRow(0);
  ReportListError(adapterListError_, listError);
}

void TFormMain::ReportListError(std::string& lastShown, const std::string& error) {
  // A repeated error is shown only once; a successful refresh clears lastShown, so the same error
  // after it is shown again.
  if (!error.empty() && error != lastShown) ShowError(error);
  lastShown = error;
}

std::string TFormMain::SelectedText(QListWidget* list) {
  QListWidgetItem* item = list->currentItem();
  // Empty when there is no current item or it is not selected, which the delete buttons treat as
  // nothing to do.
  return item != nullptr && item->isSelected() ? item->text().toStdString() : std::string();
}

void TFormMain::FormActivate() {
  if (busy_) return;
  // Both lists are read in one worker run and shown ports first; no label text changes.
  StartWork(nullptr, nullptr, [this] {
    GuiStep ports = RefreshComPorts();
    GuiStep adapters = RefreshAdapters();
    return [ports, adapters] {
      ports();
      adapters();
    };
  });
}

void TFormMain::Change(Page page, const char* runningText, std::function<ChangeOutcome()> change) {
  WhenIdle([this, page, runningText, change = std::move(change)] {
    const bool ports = page == Page::Com;
    StartWork(ports ? labelCom_ : labelAdapter_, runningText, [this, ports, change] {
      std::optional<std::vector<std::string>> errors = change();
      // std::nullopt means nothing was done, so no errors are shown and no refresh runs.
      if (!errors) return GuiStep();
      // The refresh runs on the worker right after the change, so the list shown afterwards
      // includes its effect.
      return Then(ports ? RefreshComPorts() : RefreshAdapters(), std::move(*errors));
    });
  });
}

void TFormMain::BtnFreshComClick() {
  WhenIdle([this] { StartWork(nullptr, nullptr, [this] { return RefreshComPorts(); }); });
}

void TFormMain::BtnNewComClick() {
  Change(Page::Com, "正在新增本地串口...", [this] { return Errors(tools_.InstallPortPair()); });
}

void TFormMain::BtnDelComClick() {
  const std::string selected = SelectedText(listBoxCom_);
  if (selected.empty()) return;
  // ports_ is copied into the job so the worker never reads the GUI thread's vector; the row text
  // is a RealPortName.
  Change(Page::Com, "正在删除本地串口...", [this, ports = ports_, selected]() -> ChangeOutcome {
    const SSerInfo* port = FindComPort(ports, selected);
    if (port == nullptr) return std::nullopt;
    return Errors(tools_.RemovePortPair(port->pairIndex));
  });
}

void TFormMain::BtnDelAllComClick() {
  Change(Page::Com, "正在删除所有本地串口...", [this, ports = ports_]() -> ChangeOutcome {
    // Both ends of a pair name it, so each pair is removed twice and the second must fail:
    // only a pair that no removal took is an error.
    std::map<int, std::string> failed;
    // For pair 3 listed on both ends, the first removal succeeds and sets removed[3], and the
    // second fails into failed[3], so no error is reported. If both removals fail, emplace keeps
    // the first message.
    std::map<int, bool> removed;
    for (const auto& p : ports) {
      // Lines that name no port carry pairIndex -1 and are skipped.
      if (p.pairIndex == -1) continue;
      auto run = tools_.RemovePortPair(p.pairIndex);
      if (run.error.empty())
        removed[p.pairIndex] = true;
      else
        failed.emplace(p.pairIndex, run.error);  // the first failure says why
    }
    std::vector<std::string> errors;
    for (const auto& [index, error] : failed) {
      // operator[] gives false for a pair that no removal took; errors come out in pair-index
      // order.
      if (!removed[index]) errors.push_back(error);
    }
    return errors;
  });
}

void TFormMain::BtnDelCom2Click() {
  WhenIdle([this] {
    // The dialog opens inside WhenIdle, so it waits until no job is running.
    if (ui::ExecModal(*delComDlg_) != QDialog::Accepted) return;
    // A refresh the dialog's closing started is waited for: the release the user confirmed runs.
    Change(Page::Com, nullptr, [this, k = delComDlg_->ChosenIndex()]() -> ChangeOutcome {
      std::string error;
      // The lock is waited for as long as one tool run may take.
      if (ReleaseComNumber(k, tools_.TimeLimitMs(), &error)) return std::vector<std::string>();
      return std::vector<std::string>{"无法释放COM" + std::to_string(k + 1) + "：\n" + error};
    });
  });
}

void TFormMain::BtnFreshAdapterClick() {
  WhenIdle([this] { StartWork(nullptr, nullptr, [this] { return RefreshAdapters(); }); });
}

void TFormMain::BtnNewAdapterClick() {
  Change(Page::Adapter, "正在新增网口适配器...", [this] { return Errors(tools_.InstallAdapter()); });
}

void TFormMain::BtnDelAdapterClick() {
  const std::string selected = SelectedText(listBoxAdapter_);
  if (selected.empty()) return;
  // The row text is a ConnectionName, and a copy of adapters_ goes to the worker.
  Change(Page::Adapter, "正在删除网口适配器...", [this, adapters = adapters_, selected]() -> ChangeOutcome {
    const TAdapterRecord* adapter = FindAdapter(adapters, selected);
    // A row that the copy no longer holds does nothing and skips the refresh.
    if (adapter == nullptr) return std::nullopt;
    return Errors(tools_.RemoveAdapter(adapter->PnpInstanceID));
  });
}

void TFormMain::BtnDelAllAdapterClick() {
  // This is a single tool run, so at most one error is shown before the refresh.
  Change(Page::Adapter, "正在删除所有网口适配器...", [this] { return Errors(tools_.RemoveAllAdapters()); });
}

}  // namespace murvik::devmgr
