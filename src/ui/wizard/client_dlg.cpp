/*
 * Drives the module wizard. A stacked widget holds the base page, three serial channel pages and
 * one network page, and pages_ lists the pages that Next and Previous walk through. Show resets
 * the dialog and refreshes local devices. ShowNew then creates a module for the chosen model, or
 * ShowEdit loads the given module and keeps a backup. Controls write into the module as they
 * change, OK copies in the base fields and validates, and reject restores the backup in edit mode.
 */
#include "ui/wizard/client_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core.h"
#include "platform/message_box.h"
#include "tunnel/com_chanel.h"
#include "tunnel/net_chanel.h"
#include "ui/busy_work.h"
#include "ui/dialogs/prompt_dlg.h"
#include "ui/dialogs/s7200_dlg.h"
#include "ui/wizard/com_chanel_page.h"
#include "ui/wizard/net_chanel_page.h"
#include "ui/wizard/page_parts.h"
#include "ui/wizard/relay_box.h"

namespace murvik::ui {

namespace {

// Index of the Ethernet box in chanelBoxes_, after the three serial boxes at 0 to 2.
constexpr int kNetPosition = 3;

// Gives nullptr for a null module, for a position past the end of the channel list, or for a
// channel that is not serial, so the matching page is left unbound.
TComChanel* SerialAt(TClient* module, int position) {
  if (module == nullptr || position >= static_cast<int>(module->channels.size())) return nullptr;
  TChanel* c = module->channels[static_cast<std::size_t>(position)].get();
  return c->kind == TChanel::kSerial ? static_cast<TComChanel*>(c) : nullptr;
}

}  // namespace

TClientDlg::TClientDlg(TCore& core, QWidget* parent) : TfrmBaseDlg(parent), core_(core) {
  setObjectName("TClientDlg");
  prompt_ = new TfrmPromptDlg(this);
  s7200_ = new TfrmS7200Dlg(this);

  // Stack order is base page, COM pages 1 to 3, network page; navigation selects pages by pointer,
  // not by stack index.
  stack_ = new QStackedWidget(this);
  stack_->setFixedWidth(kPageWidth);
  basePage_ = new QWidget(stack_);
  basePage_->setObjectName("basePage");
  BuildBasePage(basePage_);
  stack_->addWidget(basePage_);
  for (std::size_t i = 0; i < comPages_.size(); ++i) {
    comPages_[i] = new TfrmComChanel(core_.Devices(), *prompt_, *s7200_, stack_);
    comPages_[i]->setObjectName(QString("frmComChanel%1").arg(i + 1));
    stack_->addWidget(comPages_[i]);
  }
  netPage_ = new TfrmNetChanel(core_.Devices(), *prompt_, stack_);
  netPage_->setObjectName("frmNetChanel");
  stack_->addWidget(netPage_);
  Body()->addWidget(stack_);

  // The bottom bar: "上一步" and "下一步" join "完成" and "取消" of the base.
  btnDlgOk()->setText("完成");
  btnPrev_ = new QPushButton("上一步", this);
  btnPrev_->setObjectName("btnPrev");
  btnPrev_->setAutoDefault(false);
  btnNext_ = new QPushButton("下一步", this);
  btnNext_->setObjectName("btnNext");
  btnNext_->setAutoDefault(false);
  // The second item of the OK button's parent layout is taken as the bottom bar; Next and then
  // Prev are inserted at OK's index, giving Prev, Next, OK, Cancel.
  if (auto* bar = qobject_cast<QHBoxLayout*>(btnDlgOk()->parentWidget()->layout()->itemAt(1)->layout())) {
    const int at = bar->indexOf(btnDlgOk());
    bar->insertWidget(at, btnNext_);
    bar->insertWidget(at, btnPrev_);
  }
  setTabOrder(btnPrev_, btnNext_);
  setTabOrder(btnNext_, btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
  connect(btnPrev_, &QPushButton::clicked, this, &TClientDlg::BtnPrevClick);
  connect(btnNext_, &QPushButton::clicked, this, &TClientDlg::BtnNextClick);
}

TClientDlg::~TClientDlg() { Unbind(); }

void TClientDlg::SetModule(TClient* module) {
  // Switching to any module other than the owned new one unbinds the pages and frees that new
  // module, so no page keeps pointing into freed memory.
  if (module != newModule_.get()) {
    Unbind();
    newModule_.reset();
  }
  module_ = module;
}

std::unique_ptr<TClient> TClientDlg::TakeNewModule() {
  // module_ is cleared when it points at the module being handed out, so the dialog keeps no
  // pointer to an object it no longer owns.
  if (newModule_ && module_ == newModule_.get()) module_ = nullptr;
  Unbind();
  return std::move(newModule_);
}

void TClientDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  // Only a show requested by the program resets the wizard; a spontaneous show from the window
  // system keeps the current page and edits.
  if (!event->spontaneous()) Show();
}

void TClientDlg::Show() {
  pages_ = {basePage_};
  pageIndex_ = 0;
  stack_->setCurrentWidget(basePage_);
  btnPrev_->setEnabled(false);
  btnNext_->setEnabled(true);
  CVirComMgr& devices = core_.Devices();
  // Ports and adapters are refreshed before any channel page fills its lists from the device
  // manager.
  RunWithBusyIndicator(this, "正在刷新本地设备，请稍后...", [&devices] {
    devices.RefreshPorts();
    devices.RefreshAdapters();
  });
  {
    const QSignalBlocker block(cbGroupList_);
    // With signals blocked, item 0 is "(无)" and item i+1 is groups_[i], the mapping that ShowEdit
    // and btnDlgOkClick rely on.
    cbGroupList_->clear();
    cbGroupList_->addItem("(无)");
    for (const auto& g : groups_) cbGroupList_->addItem(QString::fromStdString(g));
  }
  if (mode_ == kNew)
    ShowNew();
  else
    ShowEdit();
  EditIOServerSN_->setFocus();
  // The first show can leave the window at the platform's default size: the layout's fixed size
  // is what it should have.
  adjustSize();
}

void TClientDlg::ShowNew() {
  setWindowTitle("新建模块");
  cbModel_->setEnabled(true);
  {
    const QSignalBlocker block(cbModel_);
    cbModel_->setCurrentIndex(-1);
  }
  cbDefaultServer_->setChecked(true);
  DefaultServerClick();
  EditIOServerName_->clear();
  EditIOServerSN_->clear();
  EditIOServerPWD_->clear();
  cbGroupList_->setCurrentIndex(-1);
  // Navigation and channel boxes stay disabled until ModelChange has a module, so they remain
  // disabled if creating one fails.
  btnNext_->setEnabled(false);
  for (QCheckBox* box : chanelBoxes_) box->setEnabled(false);
  EditIOServerName_->setText(DefaultName());
  {
    const QSignalBlocker block(cbModel_);
    // Both index changes are made with signals blocked, and ModelChange is then called directly,
    // so the default model (the last in the list) is applied exactly once.
    cbModel_->setCurrentIndex(cbModel_->count() - 1);
  }
  ModelChange();
}

void TClientDlg::ShowEdit() {
  setWindowTitle("设置模块");
  if (module_ == nullptr) return;
  // backup_ lives until DropBackup, so showing the dialog again during the same edit keeps the
  // state from before the first show, not the edits made since.
  if (!backup_) {
    backup_ = TClientMgr::FindModel(module_->model);
    if (backup_) module_->CopyConfigTo(backup_.get());
    backupGroup_ = module_->GROUP;
    TNetChanel* net = module_->NetChanel();
    backupNetName_ = net ? net->NETNAME : std::string();
  }
  {
    const QSignalBlocker block(cbModel_);
    cbModel_->setCurrentIndex(module_->model);
  }
  cbModel_->setEnabled(false);
  // An empty LOGNAME means the default server. DefaultServerClick clears the server fields, so the
  // module's own values are written back after it.
  const bool useDefault = module_->LOGNAME.empty();
  cbDefaultServer_->setChecked(useDefault);
  DefaultServerClick();
  if (!useDefault) {
    EditLoginServerName_->setText(QString::fromStdString(module_->LOGNAME));
    EditLoginServerPort_->setText(QString::number(module_->LOGPORT));
  }
  EditIOServerName_->setText(QString::fromStdString(module_->NAME));
  EditIOServerSN_->setText(QString::fromStdString(module_->SN));
  EditIOServerPWD_->setText(QString::fromStdString(module_->PWD));
  if (module_->GROUP.empty()) {
    cbGroupList_->setCurrentIndex(0);
  } else {
    // A group that no longer exists shows as no selection; "完成" then clears it.
    const auto it = std::find(groups_.begin(), groups_.end(), module_->GROUP);
    // Example: with groups_ {"A","B"} and GROUP "B", find gives offset 1, which is combo item 2
    // because "(无)" comes first.
    cbGroupList_->setCurrentIndex(it == groups_.end() ? -1 : static_cast<int>(it - groups_.begin()) + 1);
  }
  ShowStoredRelays(cbServerList_, *module_);
  RefreshClick();
  // Each serial page is bound to its channel or to nullptr. A box is usable only when its channel
  // exists and starts checked when USE is set; SetChanelBox writes USE back unchanged.
  for (int i = 0; i < 3; ++i) {
    TComChanel* com = SerialAt(module_, i);
    comPages_[static_cast<std::size_t>(i)]->Bind(com);
    chanelBoxes_[static_cast<std::size_t>(i)]->setEnabled(com != nullptr);
    SetChanelBox(i, com != nullptr && com->USE != 0);
  }
  TNetChanel* net = module_->NetChanel();
  netPage_->Bind(net);
  chanelBoxes_[kNetPosition]->setEnabled(net != nullptr);
  SetChanelBox(kNetPosition, net != nullptr && net->USE != 0);
  RebuildPages();
}

void TClientDlg::ModelChange() {
  // Acts only in new mode with a model chosen; in edit mode the combo is disabled and the module
  // already exists.
  if (mode_ != kNew || cbModel_->currentIndex() < 0) return;
  const int model = cbModel_->currentIndex();  // an item index is a model id
  // A module is created only when the model differs, so choosing the same model again keeps the
  // entries made so far. Pages are unbound before newModule_ replaces and frees the module they
  // point into.
  if (module_ == nullptr || module_->model != model) {
    Unbind();
    newModule_ = TClientMgr::CreateIOServer(model);
    module_ = newModule_.get();
    if (module_ == nullptr) return;
    ShowStoredRelays(cbServerList_, *module_);
  }
  // All three serial boxes are enabled and unchecked even when the model has fewer serial
  // channels; RebuildPages skips pages whose channel is null. Ethernet starts checked when the
  // model has it.
  for (int i = 0; i < 3; ++i) {
    comPages_[static_cast<std::size_t>(i)]->Bind(SerialAt(module_, i));
    chanelBoxes_[static_cast<std::size_t>(i)]->setEnabled(true);
    SetChanelBox(i, false);
  }
  TNetChanel* net = module_->NetChanel();
  netPage_->Bind(net);
  chanelBoxes_[kNetPosition]->setEnabled(net != nullptr);
  SetChanelBox(kNetPosition, net != nullptr);
  btnNext_->setEnabled(true);
  RebuildPages();
}

void TClientDlg::DefaultServerClick() {
  const bool useDefault = cbDefaultServer_->isChecked();
  if (useDefault) {
    EditLoginServerName_->clear();
    // An empty name with port "0" is how the default server is stored; btnDlgOkClick writes the
    // same values.
    EditLoginServerPort_->setText("0");
  }
  EditLoginServerName_->setEnabled(!useDefault);
  EditLoginServerPort_->setEnabled(!useDefault);
}

void TClientDlg::SetChanelBox(int position, bool checked) {
  chanelBoxes_[static_cast<std::size_t>(position)]->setChecked(checked);
  ChanelBoxClick(position);
}

void TClientDlg::ChanelBoxClick(int position) {
  // The box position is used directly as an index into module_->channels. A position past the
  // list's end changes nothing in the module, but the pages are still rebuilt.
  if (module_ != nullptr && position < static_cast<int>(module_->channels.size()))
    module_->channels[static_cast<std::size_t>(position)]->USE =
        chanelBoxes_[static_cast<std::size_t>(position)]->isChecked() ? 1 : 0;
  RebuildPages();
}

void TClientDlg::RebuildPages() {
  // The page list is the base page, then each checked box whose page has a channel, in box order.
  // Example: COM1 and Ethernet checked with both channels present gives three pages, so Next is
  // enabled. Only the index resets here, which matches the stack because the boxes live on the
  // base page.
  pages_ = {basePage_};
  for (std::size_t i = 0; i < comPages_.size(); ++i)
    if (chanelBoxes_[i]->isChecked() && comPages_[i]->Chanel() != nullptr) pages_.push_back(comPages_[i]);
  if (chanelBoxes_[kNetPosition]->isChecked() && netPage_->Chanel() != nullptr) pages_.push_back(netPage_);
  pageIndex_ = 0;
  btnPrev_->setEnabled(false);
  btnNext_->setEnabled(pages_.size() > 1);
}

void TClientDlg::ShowPage(int index) {
  QWidget* page = pages_[static_cast<std::size_t>(index)];
  // A page is refilled right before it shows, so its port list and selections reflect the channel
  // as it is now.
  if (auto* com = qobject_cast<TfrmComChanel*>(page)) com->Fill();
  if (page == netPage_) netPage_->Fill();
  stack_->setCurrentWidget(page);
}

void TClientDlg::BtnNextClick() {
  // Example: with three pages, last is 2, and Next from index 1 shows page 2 and then disables
  // itself. With a single page nothing moves.
  const int last = static_cast<int>(pages_.size()) - 1;
  if (pageIndex_ < last) ShowPage(++pageIndex_);
  if (pageIndex_ == last) btnNext_->setEnabled(false);
  btnPrev_->setEnabled(true);
}

void TClientDlg::BtnPrevClick() {
  if (pageIndex_ >= 1) ShowPage(--pageIndex_);
  if (pageIndex_ == 0) btnPrev_->setEnabled(false);
  btnNext_->setEnabled(true);
}

void TClientDlg::RefreshClick() {
  // A refresh needs a module, a login host, and both SN and password, which are passed to
  // RefreshRelays together with cbServerList_.
  if (module_ == nullptr) return;
  const std::string host = LoginHost();
  if (host.empty()) {
    ShowError("登录服务器为空");
    return;
  }
  if (EditIOServerSN_->text().isEmpty() || EditIOServerPWD_->text().isEmpty()) {
    ShowError("序号和密码不能为空");
    return;
  }
  RefreshRelays(this, cbServerList_, *module_,
                {host, EditIOServerSN_->text().toStdString(), EditIOServerPWD_->text().toStdString()});
}

bool TClientDlg::eventFilter(QObject* watched, QEvent* event) {
  // The filter was installed on the SN field in BuildBasePage; leaving that field fills an empty
  // name with the default.
  if (watched == EditIOServerSN_ && event->type() == QEvent::FocusOut) EditIOServerSNExit();
  return TfrmBaseDlg::eventFilter(watched, event);
}

void TClientDlg::EditIOServerSNExit() {
  if (EditIOServerName_->text().isEmpty() && !EditIOServerSN_->text().isEmpty())
    EditIOServerName_->setText(DefaultName());
}

// Example: nameCounter_ 3 gives "模块3".
QString TClientDlg::DefaultName() const { return QString("模块%1").arg(nameCounter_); }

std::string TClientDlg::LoginHost() const {
  return cbDefaultServer_->isChecked() ? core_.Settings().defaultLoginServer
                                       : EditLoginServerName_->text().toStdString();
}

void TClientDlg::btnDlgOkClick() {
  // Without a module there is nothing to save, so OK calls the base reject directly and skips this
  // class's restore.
  if (module_ == nullptr) {
    DropBackup();
    TfrmBaseDlg::reject();
    return;
  }
  if (cbDefaultServer_->isChecked()) {
    module_->LOGNAME.clear();
    module_->LOGPORT = 0;
  } else {
    module_->LOGNAME = EditLoginServerName_->text().toStdString();
    module_->LOGPORT = EditLoginServerPort_->text().toInt();  // digits only; 0 when empty
  }
  module_->NAME = EditIOServerName_->text().toStdString();
  module_->SN = EditIOServerSN_->text().toStdString();
  module_->PWD = EditIOServerPWD_->text().toStdString();
  const int group = cbGroupList_->currentIndex();
  // Item 0 and -1 (a group that no longer exists) both store no group; item n stores groups_[n-1].
  module_->GROUP = group <= 0 ? std::string() : groups_[static_cast<std::size_t>(group - 1)];
  // The fields are already in the module when a check fails. A later cancel restores the backup in
  // edit mode and frees the module in new mode.
  if (!Validate()) return;
  MoveToChosenRelay(this, cbServerList_, *module_, {LoginHost(), module_->SN, module_->PWD});
  DropBackup();
  // Only a completed new module advances the counter, so the next default name is a fresh one.
  if (mode_ == kNew) ++nameCounter_;
  accept();
}

bool TClientDlg::Validate() {
  if (LoginHost().empty()) {
    ShowError("登录服务器为空");
    return false;
  }
  if (module_->NAME.empty() || module_->SN.empty() || module_->PWD.empty()) {
    ShowError("模块名称、模块序号和模块密码不能为空");
    return false;
  }
  // The field accepts at most 11 digits, so any shorter SN fails here.
  if (module_->SN.size() != 11) {
    ShowError("模块序号非法");
    return false;
  }
  // In new mode the module is in no list yet, so any match is another module.
  const TClientMgr& sessions = core_.Sessions();
  // In edit mode the module finds itself, which does not count as a duplicate.
  const TClient* sameSn = sessions.FindBySN(module_->SN);
  if (sameSn != nullptr && sameSn != module_) {
    ShowError("该序号对应的模块已存在");
    return false;
  }
  const TClient* sameName = sessions.FindByName(module_->NAME);
  if (sameName != nullptr && sameName != module_) {
    ShowError("模块名重复");
    return false;
  }
  // The network page is checked last, and only when the module has a network channel.
  return !module_->HasNetChanel() || netPage_->Validate();
}

void TClientDlg::reject() {
  // Restores the saved config, then the group and network name that were saved separately.
  if (mode_ == kEdit && backup_ && module_ != nullptr) {
    backup_->CopyConfigTo(module_);
    module_->GROUP = backupGroup_;
    if (TNetChanel* net = module_->NetChanel()) net->NETNAME = backupNetName_;
  }
  DropBackup();
  // In new mode SetModule(nullptr) unbinds the pages and frees the unfinished module.
  if (mode_ == kNew) SetModule(nullptr);
  TfrmBaseDlg::reject();
}

void TClientDlg::DropBackup() {
  backup_.reset();
  backupGroup_.clear();
  backupNetName_.clear();
}

void TClientDlg::Unbind() {
  // Binding to nullptr leaves each page pointing at no channel, so none writes into a module that
  // is replaced or freed.
  for (TfrmComChanel* page : comPages_)
    if (page != nullptr) page->Bind(nullptr);
  if (netPage_ != nullptr) netPage_->Bind(nullptr);
}

}  // namespace murvik::ui
