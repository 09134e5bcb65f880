#include "devmgr/del_com_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace murvik::devmgr {

TfrmDelCOMDlg::TfrmDelCOMDlg(QWidget* parent) : TfrmBaseDlg(parent) {
  setObjectName("frmDelCOMDlg");
  setWindowTitle("释放串口");
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("串口：", this);
  combo_ = new QComboBox(this);
  combo_->setObjectName("ComboCOM");
  for (int n = 1; n <= 32; ++n) combo_->addItem(QString("COM%1").arg(n));
  combo_->setMinimumWidth(160);
  label->setBuddy(combo_);
  row->addWidget(label);
  row->addWidget(combo_, 1);
  Body()->addLayout(row);
}

// The release itself waits on the pair tool's lock, so the window does it off its thread.
void TfrmDelCOMDlg::btnDlgOkClick() {
  chosen_ = combo_->currentIndex();
  accept();
}

}  // namespace murvik::devmgr
