/*
 * Edits the TNetChanel bound with Bind. Fill copies the channel into the widgets, turning its
 * network-order addresses into the edits' host order, and lists the manager's adapters followed by
 * kAutoCreate, then a default-segment entry followed by the channel's devices. The enable box and
 * the adapter choice write into the channel at once; the four addresses go back only in Validate.
 * Choosing kAutoCreate asks the manager for an adapter and runs wait_, which polls TakeNewAdapter
 * once a second.
 */
#include "ui/wizard/net_chanel_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include "devices/vir_com_mgr.h"
#include "platform/message_box.h"
#include "tunnel/net_chanel.h"
#include "ui/ip_address_edit.h"
#include "ui/wizard/page_parts.h"

namespace murvik::ui {

std::uint32_t HostOrder(std::uint32_t networkOrder) { return qFromBigEndian(networkOrder); }
std::uint32_t NetworkOrder(std::uint32_t hostOrder) { return qToBigEndian(hostOrder); }

namespace {

TIPAddressEdit* AddressEdit(QWidget* parent, const char* name, const QString& accessibleName) {
  auto* edit = new TIPAddressEdit(parent);
  edit->setObjectName(name);
  edit->SetAccessibleName(accessibleName);
  return edit;
}

// A range end that follows the selected device is painted like a button face, one the user
// types into like a window.
void SetRangeEditable(TIPAddressEdit* edit, bool editable) {
  edit->setEnabled(editable);
  for (int i = 0; i < 4; ++i) {
    QPalette palette = edit->Octet(i)->palette();
    palette.setColor(QPalette::Base, edit->palette().color(editable ? QPalette::Base : QPalette::Button));
    edit->Octet(i)->setPalette(palette);
  }
}

bool InSubnet(std::uint32_t address, std::uint32_t ip, std::uint32_t mask) { return (address & mask) == (ip & mask); }

}  // namespace

// wait_ connects to Timer1_ in its constructor; Timer1_ is declared before wait_, so it already
// exists then.
TfrmNetChanel::TfrmNetChanel(CVirComMgr& devices, TfrmPromptDlg& prompt, QWidget* parent)
    : QWidget(parent), devices_(devices), Timer1_(new QTimer(this)), wait_(this, Timer1_, prompt) {
  setObjectName("TfrmNetChanel");
  Timer1_->setObjectName("Timer1");
  auto* page = new QVBoxLayout(this);
  page->addWidget(new QLabel("网口通道", this));
  auto* grid = new QGridLayout;
  cbApaterName_ = new QComboBox(this);
  cbApaterName_->setObjectName("cbApaterName");
  AddLabelled(grid, 0, "网口名称", cbApaterName_);
  IPEditIOServer_ = AddressEdit(this, "IPEditIOServer", "虚拟网口IP");
  AddLabelled(grid, 1, "虚拟网口IP", IPEditIOServer_);
  IPEditMask_ = AddressEdit(this, "IPEditMask", "子网掩码");
  AddLabelled(grid, 2, "子网掩码", IPEditMask_);
  grid->setColumnStretch(2, 1);
  page->addLayout(grid);

  const QString rangeText = "模块网口连接的设备（PLC/HMI）IP地址段";
  auto* rangeLabel = new QLabel(rangeText, this);
  page->addWidget(rangeLabel);
  auto* range = new QHBoxLayout;
  IPEditDevMin_ = AddressEdit(this, "IPEditDevMin", rangeText + " 起始");
  IPEditDevMax_ = AddressEdit(this, "IPEditDevMax", rangeText + " 结束");
  rangeLabel->setBuddy(IPEditDevMin_);
  range->addWidget(IPEditDevMin_);
  range->addWidget(new QLabel("—", this));
  range->addWidget(IPEditDevMax_);
  range->addStretch();
  page->addLayout(range);

  auto* deviceGrid = new QGridLayout;
  cbDevice_ = new QComboBox(this);
  cbDevice_->setObjectName("cbDevice");
  AddLabelled(deviceGrid, 0, "连接设备", cbDevice_);
  deviceGrid->setColumnStretch(1, 1);
  page->addLayout(deviceGrid);

  cbEnable_ = new QCheckBox("启用通道", this);
  cbEnable_->setObjectName("cbEnable");
  cbEnable_->hide();
  page->addWidget(cbEnable_);
  page->addWidget(NoteLabel(this, kNetNote));
  page->addStretch();

  connect(cbDevice_, &QComboBox::currentIndexChanged, this, &TfrmNetChanel::cbDeviceChange);
  connect(IPEditDevMax_, &TIPAddressEdit::entered, this, &TfrmNetChanel::IPEditDevMaxEnter);
  connect(cbApaterName_, &QComboBox::currentIndexChanged, this, &TfrmNetChanel::cbApaterNameChange);
  connect(cbEnable_, &QCheckBox::toggled, this, &TfrmNetChanel::cbEnableClick);
}

void TfrmNetChanel::Bind(TNetChanel* chanel) {
  chanel_ = chanel;
  Fill();
}

void TfrmNetChanel::Fill() {
  // Adding the first item to an empty box selects it, and with no adapters that item is
  // kAutoCreate, which would start an install; blocking prevents that.
  const QSignalBlocker b1(cbApaterName_), b2(cbDevice_);
  cbApaterName_->clear();
  cbDevice_->clear();
  if (chanel_ == nullptr) return;
  {
    // The box is set silently and cbEnableClick is called by hand, because toggled fires only when
    // the checked state changes.
    const QSignalBlocker b3(cbEnable_);
    cbEnable_->setChecked(chanel_->USE != 0);
  }
  cbEnableClick();
  IPEditIOServer_->SetAddress(HostOrder(chanel_->IP));
  IPEditMask_->SetAddress(HostOrder(chanel_->NETMASK));
  IPEditDevMin_->SetAddress(HostOrder(chanel_->IPMIN));
  IPEditDevMax_->SetAddress(HostOrder(chanel_->IPMAX));

  std::vector<ADAPTERINFO> adapters;
  devices_.GetAdapters(adapters);  // none while the manager is busy
  for (const auto& a : adapters) cbApaterName_->addItem(QString::fromStdString(a.Description));
  cbApaterName_->addItem(kAutoCreate);
  // A channel naming no adapter takes the first one listed, written into the channel here.
  if (chanel_->NETNAME.empty() && !adapters.empty()) chanel_->NETNAME = adapters.front().Description;
  SelectChanelAdapter();

  cbDevice_->addItem("(默认网段)");
  for (const auto& d : chanel_->devices) cbDevice_->addItem(QString::fromStdString(d->name));
  const int device = chanel_->selectedDevice;
  // Index 0 is the default segment and the channel's k-th device (from 1) sits at index k; an
  // index outside the list falls back to 0.
  cbDevice_->setCurrentIndex(device >= 0 && device < cbDevice_->count() ? device : 0);
  // Called by hand since the signal is blocked; it runs after cbEnableClick, so its choice for the
  // range edits wins.
  cbDeviceChange();
}

void TfrmNetChanel::SelectChanelAdapter() {
  const QSignalBlocker block(cbApaterName_);
  int index = -1;
  if (chanel_ != nullptr && !chanel_->NETNAME.empty()) {
    index =
        cbApaterName_->findText(QString::fromStdString(chanel_->NETNAME), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // kAutoCreate on the last entry is the create command, not an adapter; index -1 leaves the box
    // blank.
    if (index == cbApaterName_->count() - 1 && cbApaterName_->itemText(index) == kAutoCreate) index = -1;
  }
  cbApaterName_->setCurrentIndex(index);
}

void TfrmNetChanel::cbEnableClick() {
  const bool enabled = cbEnable_->isChecked();
  for (TIPAddressEdit* edit : {IPEditIOServer_, IPEditMask_, IPEditDevMin_, IPEditDevMax_}) edit->setEnabled(enabled);
  if (chanel_ != nullptr) chanel_->USE = enabled ? 1 : 0;
}

void TfrmNetChanel::cbDeviceChange() {
  // The range is typed only for the default segment (0) or no selection (-1), and only while the
  // channel is enabled.
  const bool rangeEditable = cbDevice_->currentIndex() <= 0 && cbEnable_->isChecked();
  SetRangeEditable(IPEditDevMin_, rangeEditable);
  SetRangeEditable(IPEditDevMax_, rangeEditable);
}

void TfrmNetChanel::IPEditDevMaxEnter() {
  if (IPEditDevMax_->Address() == 0 && IPEditDevMin_->Address() != 0)
    IPEditDevMax_->SetAddress(IPEditDevMin_->Address());
}

void TfrmNetChanel::cbApaterNameChange() {
  if (chanel_ == nullptr || cbApaterName_->currentIndex() < 0) return;
  if (cbApaterName_->currentIndex() == cbApaterName_->count() - 1 && cbApaterName_->currentText() == kAutoCreate) {
    devices_.RequestNewAdapter();
    // Run returns once the wait ends; on success TakeNewAdapter has already replaced the
    // kAutoCreate entry with the new adapter and selected it, so currentText below is its name.
    const bool made = wait_.Run(
        "正在安装网卡适配器，请稍后...", devices_.NewAdapterWaitMs(), [this] { return TakeNewAdapter(); },
        [this] { return devices_.Busy(); });
    if (!made) {
      // The box goes back to the channel's adapter, or blank, and NETNAME keeps its old value.
      SelectChanelAdapter();
      ShowError("网卡适配器安装失败");
      return;
    }
  }
  chanel_->NETNAME = cbApaterName_->currentText().toStdString();
}

bool TfrmNetChanel::TakeNewAdapter() {
  ADAPTERINFO adapter;
  if (!devices_.TakeNewAdapter(adapter)) return false;
  // Blocked so selecting the renamed entry does not re-enter cbApaterNameChange during its wait;
  // kAutoCreate is gone until the next Fill.
  const QSignalBlocker block(cbApaterName_);
  const int last = cbApaterName_->count() - 1;
  cbApaterName_->setItemText(last, QString::fromStdString(adapter.Description));
  cbApaterName_->setCurrentIndex(last);
  if (chanel_ != nullptr) chanel_->NETNAME = adapter.Description;
  return true;
}

bool TfrmNetChanel::Validate() {
  if (chanel_ == nullptr || chanel_->USE == 0) return true;
  if (chanel_->NETNAME.empty()) {
    ShowError("网口名称不能为空");
    return false;
  }
  // Stored before the check, so a failing check still leaves the edited addresses in the channel.
  chanel_->IP = NetworkOrder(IPEditIOServer_->Address());
  chanel_->NETMASK = NetworkOrder(IPEditMask_->Address());
  chanel_->IPMIN = NetworkOrder(IPEditDevMin_->Address());
  chanel_->IPMAX = NetworkOrder(IPEditDevMax_->Address());
  if (chanel_->IPMIN == 0 || chanel_->IPMAX == 0 ||
      (InSubnet(chanel_->IPMIN, chanel_->IP, chanel_->NETMASK) &&
       InSubnet(chanel_->IPMAX, chanel_->IP, chanel_->NETMASK))) {
    chanel_->selectedDevice = std::max(0, cbDevice_->currentIndex());
    return true;
  }
  ShowError("IP地址不在同一个网段");
  return false;
}

}  // namespace murvik::ui
