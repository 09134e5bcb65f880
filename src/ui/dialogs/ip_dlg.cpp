/*
 * An IPv4 entry in four edits. showEvent fills the edits from IP, lowest byte first, and OK packs
 * them back the same way before accepting. For example, IP 0x0100A8C0 shows as 192.168.0.1.
 */
#include "ui/dialogs/ip_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/message_box.h"

namespace murvik::ui {

TIpDlg::TIpDlg(QWidget* parent) : TfrmBaseDlg(parent) {
  // No caption, only the system menu; a dialog with an owner opens centred on it.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString());
  auto* prompt = new QLabel("请输入测试设备IP:", this);
  setAccessibleName(prompt->text());
  Body()->addWidget(prompt);
  auto* row = new QHBoxLayout;
  // One validator serves all four edits. It limits each to three digits, so values such as 999 can
  // still be typed; OK catches those.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
  for (int i = 0; i < 4; ++i) {
    auto* edit = new QLineEdit("255", this);
    edit->setObjectName(QString("IpEdit%1").arg(i + 1));
    edit->setMaxLength(3);
    edit->setValidator(digits);
    edit->setAlignment(Qt::AlignCenter);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("0000") + 10);
    edit->setAccessibleName(QString("测试设备IP 第%1段").arg(i + 1));
    edits_[static_cast<std::size_t>(i)] = edit;
    row->addWidget(edit);
    if (i < 3) row->addWidget(new QLabel(".", this));
  }
  row->addStretch();
  prompt->setBuddy(edits_[0]);
  Body()->addLayout(row);
  for (int i = 0; i < 3; ++i) setTabOrder(edits_[static_cast<std::size_t>(i)], edits_[static_cast<std::size_t>(i + 1)]);
  setTabOrder(edits_[3], btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
}

void TIpDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  // IP is read at every show, so the "255" set in the constructor is always replaced.
  for (int i = 0; i < 4; ++i) edits_[static_cast<std::size_t>(i)]->setText(QString::number((IP >> (8 * i)) & 0xFF));
  edits_[0]->setFocus();
  edits_[0]->selectAll();
}

void TIpDlg::btnDlgOkClick() {
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    int octet = edits_[static_cast<std::size_t>(i)]->text().toInt(&ok);
    // An empty edit fails to convert and becomes 0.
    if (!ok) octet = 0;  // an edit that does not convert counts as 0
    // Since the edits take only digits, this check fails only above 255. The error box then leaves
    // IP unchanged and the dialog open.
    if (octet < 0 || octet > 255) {
      ShowError("IP地址格式非法");
      return;
    }
    // For example, 10, 0, 0, 1 packs to 0x0100000A.
    address |= static_cast<std::uint32_t>(octet) << (8 * i);
  }
  IP = address;
  accept();
}

}  // namespace murvik::ui
