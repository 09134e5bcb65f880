/*
 * Edits the line settings and PLC addresses of the serial channel given through SetChanel. Only
 * the baud rate and the address text can be changed; data bits, stop bits and parity appear as
 * disabled one-item lists, and OK writes 8 data bits, one stop bit and even parity. showEvent
 * loads the channel into the controls, and OK checks the baud choice and then the addresses before
 * writing anything, so a failed check leaves the channel as it was.
 */
#include "ui/dialogs/s7200_dlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "config/config_limits.h"
#include "config/decimal.h"
#include "config/delimited_list.h"
#include "platform/message_box.h"
#include "tunnel/com_chanel.h"

namespace murvik::ui {

namespace {

// A list that offers one fixed value: shown for completeness, not for choosing.
QComboBox* FixedList(QWidget* parent, const char* name, const QString& value) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItem(value);
  box->setEnabled(false);
  return box;
}

}  // namespace

bool PlcAddressesValid(const QString& text) {
  QString ascii = text;
  // The full-width semicolon becomes ASCII ';' first, so "2；3" splits the same as "2;3".
  ascii.replace(QChar(0xFF1B), ';');
  // The first item that does not parse as a 32-bit decimal integer makes the whole text invalid.
  for (const std::string& item : ReadDelimitedText(ascii.toStdString(), ';')) {
    std::int32_t value = 0;
    if (!ParseDecimalInt32(item, &value)) return false;
  }
  return true;
}

TfrmS7200Dlg::TfrmS7200Dlg(QWidget* parent) : TfrmBaseDlg(parent) {
  setObjectName("TfrmS7200Dlg");
  setWindowTitle("S7200系列PLC配置");
  auto* grid = new QGridLayout;
  // Each row names its control for a screen reader with the label's text and makes the label its
  // buddy.
  auto addRow = [&](int row, const QString& text, QWidget* control) {
    auto* label = new QLabel(text, this);
    label->setBuddy(control);
    control->setAccessibleName(text);
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
  };
  cbBaud_ = new QComboBox(this);
  cbBaud_->setObjectName("cbBaud");
  cbBaud_->addItems({"9600", "19200"});
  addRow(0, "波特率", cbBaud_);
  addRow(1, "数据位", FixedList(this, "cbByteSize", "8"));
  addRow(2, "停止位", FixedList(this, "cbStopBits", "1"));
  addRow(3, "校验位", FixedList(this, "cbParity", "偶校验"));
  grid->setColumnStretch(1, 1);
  Body()->addLayout(grid);

  const QString addrText = "PLC地址（多个PLC地址以分号分开，如：2;3）";
  auto* addrLabel = new QLabel(addrText, this);
  EditPlcAddr_ = new QLineEdit(this);
  EditPlcAddr_->setObjectName("EditPlcAddr");
  // Bounded by the note length limit, since the text is stored as the channel's Other field.
  EditPlcAddr_->setMaxLength(static_cast<int>(limits::kMaxNoteLength));
  EditPlcAddr_->setAccessibleName(addrText);
  addrLabel->setBuddy(EditPlcAddr_);
  Body()->addWidget(addrLabel);
  Body()->addWidget(EditPlcAddr_);
}

void TfrmS7200Dlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  // Only shows the program starts reload the controls from the channel; a spontaneous show from
  // the window system keeps what the user has typed.
  if (event->spontaneous() || chanel_ == nullptr) return;
  // findText gives -1 for a stored rate that is not listed, leaving no selection, which OK then
  // rejects.
  cbBaud_->setCurrentIndex(cbBaud_->findText(QString::number(chanel_->BaudRate)));
  EditPlcAddr_->setText(QString::fromStdString(chanel_->Other));
  cbBaud_->setFocus();
}

void TfrmS7200Dlg::btnDlgOkClick() {
  if (chanel_ == nullptr) return;
  if (cbBaud_->currentIndex() < 0) {
    ShowError("波特率不能为空");
    cbBaud_->setFocus();
    return;
  }
  if (!PlcAddressesValid(EditPlcAddr_->text())) {
    ShowError("PLC地址非法");
    EditPlcAddr_->setFocus();
    return;
  }
  chanel_->BaudRate = cbBaud_->currentText().toInt();
  chanel_->Other = EditPlcAddr_->text().toStdString();
  chanel_->ByteSize = 8;
  chanel_->StopBits = 0;  // one stop bit
  chanel_->Parity = 2;    // even
  accept();
}

}  // namespace murvik::ui
