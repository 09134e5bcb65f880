/*
 * Edits one serial channel of a module. Bind points the page at a channel, and Fill loads its
 * port, PLC type and transfer mode into the combos with signals blocked, so loading never writes
 * back. User changes then write straight into the channel. The last port entry is a command that
 * asks the device manager for a new port and waits through wait_, which is given Timer1_ and the
 * prompt dialog. The PLC settings dialog opens only for the kS7200 type.
 */
#include "ui/wizard/com_chanel_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "config/module_tables.h"
#include "devices/vir_com_mgr.h"
#include "platform/message_box.h"
#include "tunnel/com_chanel.h"
#include "ui/dialogs/s7200_dlg.h"
#include "ui/wizard/page_parts.h"
#include "widgets/modal.h"

namespace murvik::ui {

namespace {
constexpr int kS7200 = 2;
}  // namespace

TfrmComChanel::TfrmComChanel(CVirComMgr& devices, TfrmPromptDlg& prompt, TfrmS7200Dlg& s7200, QWidget* parent)
    : QWidget(parent), devices_(devices), s7200_(s7200), Timer1_(new QTimer(this)), wait_(this, Timer1_, prompt) {
  setObjectName("TfrmComChanel");
  Timer1_->setObjectName("Timer1");
  auto* page = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("串口通道:", this), 0, 0);
  LabelPortName_ = new QLabel(this);
  LabelPortName_->setObjectName("LabelPortName");
  grid->addWidget(LabelPortName_, 0, 1);

  cbVirCom_ = new QComboBox(this);
  cbVirCom_->setObjectName("cbVirCom");
  AddLabelled(grid, 1, "本地串口", cbVirCom_);
  cbPlcType_ = new QComboBox(this);
  cbPlcType_->setObjectName("cbPlcType");
  AddLabelled(grid, 2, "PLC类型", cbPlcType_);
  BtnSetPLC_ = new QPushButton("设置", this);
  BtnSetPLC_->setObjectName("BtnSetPLC");
  BtnSetPLC_->setAccessibleName("PLC设置");
  BtnSetPLC_->setEnabled(false);
  grid->addWidget(BtnSetPLC_, 2, 2);
  cbTransMode_ = new QComboBox(this);
  cbTransMode_->setObjectName("cbTransMode");
  AddLabelled(grid, 3, "传输模式", cbTransMode_);
  grid->setColumnStretch(1, 1);
  page->addLayout(grid);

  cbEnable_ = new QCheckBox("启用通道", this);
  cbEnable_->setObjectName("cbEnable");
  // The enable box stays hidden; Fill only mirrors USE in it, and the wizard's own boxes set USE.
  cbEnable_->hide();
  page->addWidget(cbEnable_);
  page->addWidget(NoteLabel(this, kComNote));
  page->addStretch();

  // The lists that do not depend on the channel.
  for (const auto& row : kCOMPlc)
    if (row.offered) cbPlcType_->addItem(row.displayName, row.plcType);
  // Transfer modes are listed in table order, and the item index itself is stored as TransMode.
  for (const auto& row : kTransModeName) cbTransMode_->addItem(row.displayName);
  // No selection until Fill, which runs on every Bind and before the page is shown.
  cbPlcType_->setCurrentIndex(-1);
  cbTransMode_->setCurrentIndex(-1);

  connect(cbPlcType_, &QComboBox::currentIndexChanged, this, &TfrmComChanel::cbPlcTypeClick);
  connect(cbTransMode_, &QComboBox::currentIndexChanged, this, &TfrmComChanel::cbTransModeClick);
  connect(cbVirCom_, &QComboBox::currentIndexChanged, this, &TfrmComChanel::cbVirComChange);
  connect(BtnSetPLC_, &QPushButton::clicked, this, &TfrmComChanel::BtnSetPLCClick);
}

void TfrmComChanel::Bind(TComChanel* chanel) {
  chanel_ = chanel;
  Fill();
}

void TfrmComChanel::Fill() {
  // Blocking all three combos keeps the handlers from writing into the channel or starting an
  // install. With no channel the port list is left empty and the other combos keep their last
  // selection.
  const QSignalBlocker b1(cbVirCom_), b2(cbPlcType_), b3(cbTransMode_);
  cbVirCom_->clear();
  if (chanel_ == nullptr) return;
  LabelPortName_->setText(QString::fromStdString(chanel_->DPORT));
  // A TransMode below 0, or at or above the item count, shows as no selection.
  cbTransMode_->setCurrentIndex(
      chanel_->TransMode >= 0 && chanel_->TransMode < cbTransMode_->count() ? chanel_->TransMode : -1);
  // A type that is not offered (possible only through an edited file) shows as no selection.
  cbPlcType_->setCurrentIndex(cbPlcType_->findData(chanel_->PlcType));
  std::vector<SSerInfo> ports;
  devices_.GetChoosablePorts(ports);  // none while the manager is busy
  for (const auto& p : ports) cbVirCom_->addItem(QString::fromStdString(p.RealPortName));
  // The command entry always goes last, after the choosable ports.
  cbVirCom_->addItem(kAutoCreate);
  SelectChanelPort();
  const bool enabled = chanel_->USE != 0;
  cbEnable_->setChecked(enabled);
  cbVirCom_->setEnabled(enabled);
  cbPlcType_->setEnabled(enabled);
  cbTransMode_->setEnabled(enabled);
  // The settings button needs an enabled channel whose type is kS7200.
  BtnSetPLC_->setEnabled(enabled && cbPlcType_->currentData().toInt() == kS7200);
}

void TfrmComChanel::SelectChanelPort() {
  const QSignalBlocker block(cbVirCom_);
  int index = -1;
  if (chanel_ != nullptr && !chanel_->VPORT.empty()) {
    // The last entry is the command, not a port, whatever a channel's port is called.
    index = cbVirCom_->findText(QString::fromStdString(chanel_->VPORT), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Example: with ports A and B and a VPORT equal to the command's text, findText gives 2, the
    // last index, so the selection is cleared.
    if (index == cbVirCom_->count() - 1 && cbVirCom_->itemText(index) == kAutoCreate) index = -1;
  }
  cbVirCom_->setCurrentIndex(index);
}

void TfrmComChanel::cbPlcTypeClick() {
  // An index below 0 means no selection and leaves the channel's type untouched.
  if (chanel_ == nullptr || cbPlcType_->currentIndex() < 0) return;
  chanel_->PlcType = cbPlcType_->currentData().toInt();
  BtnSetPLC_->setEnabled(chanel_->PlcType == kS7200);
}

void TfrmComChanel::cbTransModeClick() {
  if (chanel_ == nullptr || cbTransMode_->currentIndex() < 0) return;
  chanel_->TransMode = cbTransMode_->currentIndex();
}

void TfrmComChanel::BtnSetPLCClick() {
  if (chanel_ == nullptr || cbPlcType_->currentIndex() < 0) return;
  // The type is stored from the combo again before the dialog opens, so the dialog gets the
  // channel with its current type.
  chanel_->PlcType = cbPlcType_->currentData().toInt();
  if (chanel_->PlcType != kS7200) return;
  s7200_.SetChanel(chanel_);
  ExecModal(s7200_);
}

void TfrmComChanel::cbVirComChange() {
  if (chanel_ == nullptr || cbVirCom_->currentIndex() < 0) return;
  // The last entry still reading as the command starts an install. wait_.Run is given the message,
  // the manager's NewPortWaitMs, TakeNewPort and the manager's Busy, and a false result is treated
  // as a failed install.
  if (cbVirCom_->currentIndex() == cbVirCom_->count() - 1 && cbVirCom_->currentText() == kAutoCreate) {
    devices_.RequestNewPort();
    const bool made = wait_.Run(
        "正在安装本地串口，请稍后...", devices_.NewPortWaitMs(), [this] { return TakeNewPort(); },
        [this] { return devices_.Busy(); });
    if (!made) {
      // The channel keeps its port; "自动新建" is a command, never a port name.
      SelectChanelPort();
      ShowError("本地串口安装失败");
      return;
    }
  }
  // After a successful install TakeNewPort has already renamed the last entry, so currentText here
  // is the new port's name.
  chanel_->VPORT = cbVirCom_->currentText().toStdString();
}

bool TfrmComChanel::TakeNewPort() {
  SSerInfo port;
  if (!devices_.TakeNewPort(port)) return false;
  // The command entry becomes the new port's entry and is selected with signals blocked, so
  // cbVirComChange does not start another install; the next Fill adds a fresh command entry.
  const QSignalBlocker block(cbVirCom_);
  const int last = cbVirCom_->count() - 1;
  cbVirCom_->setItemText(last, QString::fromStdString(port.RealPortName));
  cbVirCom_->setCurrentIndex(last);
  if (chanel_ != nullptr) chanel_->VPORT = port.RealPortName;
  return true;
}

}  // namespace murvik::ui
