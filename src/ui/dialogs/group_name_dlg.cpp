/*
 * A one-line name dialog. OK accepts only non-empty text. Each show focuses the edit and selects
 * its text, so typing replaces the name the caller put in.
 */
#include "ui/dialogs/group_name_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace murvik::ui {

TGroupNameDlg::TGroupNameDlg(const QString& caption, QWidget* parent) : TfrmBaseDlg(parent) {
  setWindowTitle(caption);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("分组名称：", this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("EditGroupName");
  edit_->setMinimumWidth(240);
  label->setBuddy(edit_);
  edit_->setAccessibleName("分组名称");
  row->addWidget(label);
  row->addWidget(edit_, 1);
  Body()->addLayout(row);
  setTabOrder(edit_, btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
}

void TGroupNameDlg::btnDlgOkClick() {
  // Text of only spaces counts as non-empty and is accepted.
  if (!edit_->text().isEmpty()) accept();
}

void TGroupNameDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  edit_->setFocus();
  edit_->selectAll();
}

}  // namespace murvik::ui
