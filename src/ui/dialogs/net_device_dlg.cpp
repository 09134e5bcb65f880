/*
 * Edits one network device's name, IP and description against its session's channel. SetDevice
 * stores the session and device pointers, and showEvent copies the device into the widgets,
 * turning the IP from the channel's network byte order into the edit's host order. OK turns the
 * address back, runs CheckEntries against the channel's address, mask and other devices, and
 * writes into the device only when every check passes.
 */
#include "ui/dialogs/net_device_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtEndian>

#include "platform/message_box.h"
#include "tunnel/client.h"
#include "tunnel/net_chanel.h"
#include "ui/ip_address_edit.h"

namespace murvik::ui {

namespace {
// The channel keeps addresses in network byte order, the IP edit in host byte order.
std::uint32_t ToHostOrder(std::uint32_t networkOrder) { return qFromBigEndian(networkOrder); }
// Example on a little-endian host: the host-order value 0xC0A8010A comes out with its bytes stored
// as C0 A8 01 0A, the order the channel keeps.
std::uint32_t ToNetworkOrder(std::uint32_t hostOrder) { return qToBigEndian(hostOrder); }
}  // namespace

TNetDeviceDlg::TNetDeviceDlg(QWidget* parent) : TfrmBaseDlg(parent) {
  setWindowTitle("编辑网口连接设备");
  auto* grid = new QGridLayout;
  auto* moduleLabel = new QLabel("模块名称：", this);
  moduleName_ = new QLabel(this);
  moduleName_->setObjectName("LabelModuleName");
  moduleName_->setTextFormat(Qt::PlainText);
  moduleName_->setAccessibleDescription("模块名称");  // the name itself stays what a reader reads

  auto* nameLabel = new QLabel("设备名称：", this);
  name_ = new QLineEdit(this);
  name_->setObjectName("EditNetDeviceName");
  name_->setAccessibleName("设备名称");
  nameLabel->setBuddy(name_);

  auto* ipLabel = new QLabel("设备IP  ：", this);
  ip_ = new TIPAddressEdit(this);
  ip_->setObjectName("IPEdit");
  ip_->SetAccessibleName("设备IP");
  ipLabel->setBuddy(ip_);

  auto* despLabel = new QLabel("设备描述：", this);
  desp_ = new QTextEdit(this);
  desp_->setObjectName("RichEditDesp");
  desp_->setAcceptRichText(false);
  desp_->setTabChangesFocus(true);
  desp_->setAccessibleName("设备描述");
  // Four text lines plus a margin: with a line spacing of 17 pixels the height is 17 * 4 + 12 =
  // 80.
  desp_->setFixedHeight(desp_->fontMetrics().lineSpacing() * 4 + 12);
  despLabel->setBuddy(desp_);

  grid->addWidget(moduleLabel, 0, 0);
  grid->addWidget(moduleName_, 0, 1);
  grid->addWidget(nameLabel, 1, 0);
  grid->addWidget(name_, 1, 1);
  grid->addWidget(ipLabel, 2, 0);
  grid->addWidget(ip_, 2, 1, Qt::AlignLeft);
  grid->addWidget(despLabel, 3, 0, Qt::AlignTop);
  grid->addWidget(desp_, 3, 1);
  grid->setColumnMinimumWidth(1, 300);
  Body()->addLayout(grid);

  // Each of the IP edit's four octets is its own focus stop, so they are chained in turn between
  // the name and the description.
  setTabOrder(name_, ip_->Octet(0));
  setTabOrder(ip_->Octet(0), ip_->Octet(1));
  setTabOrder(ip_->Octet(1), ip_->Octet(2));
  setTabOrder(ip_->Octet(2), ip_->Octet(3));
  setTabOrder(ip_->Octet(3), desp_);
  setTabOrder(desp_, btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
}

void TNetDeviceDlg::SetDevice(TClient* session, TNetDevice* device) {
  session_ = session;
  device_ = device;
}

void TNetDeviceDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  // A null session or device leaves the fields empty and the address 0.
  moduleName_->setText(session_ ? QString::fromStdString(session_->NAME) : QString());
  name_->setText(device_ ? QString::fromStdString(device_->name) : QString());
  ip_->SetAddress(device_ ? ToHostOrder(device_->IP) : 0);
  desp_->setPlainText(device_ ? QString::fromStdString(device_->description) : QString());
  name_->setFocus();
}

QString TNetDeviceDlg::CheckEntries(const std::string& name, std::uint32_t ip) const {
  if (name.empty()) return "设备名称不能为空";
  const TNetChanel* channel = session_ ? session_->NetChanel() : nullptr;
  if (!channel) return {};  // no channel, no address plan or other devices to check against
  // The octets compare under the mask alike in either byte order.
  if (ip != 0 && ((ip ^ channel->IP) & channel->NETMASK) != 0) return "IP地址不在同一个网段";
  if (ip == channel->IP) return "模块IP与设备IP冲突";
  for (const auto& other : channel->devices)
    if (other.get() != device_ && other->name == name) return "设备名称冲突";
  return {};
}

void TNetDeviceDlg::btnDlgOkClick() {
  // Without a device, OK does nothing and the dialog stays open.
  if (!device_) return;
  const std::string name = name_->text().toStdString();
  // Turned into network order before the checks, since CheckEntries compares against the channel's
  // addresses in that order.
  const std::uint32_t ip = ToNetworkOrder(ip_->Address());
  const QString problem = CheckEntries(name, ip);
  if (!problem.isEmpty()) {
    // On a failed check the dialog stays open and the device keeps its old values.
    ShowError(problem.toStdString());
    return;
  }
  device_->name = name;
  device_->description = desp_->toPlainText().toStdString();
  device_->IP = ip;
  accept();
}

}  // namespace murvik::ui
