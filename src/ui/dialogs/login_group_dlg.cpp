/*
 * Builds the group login window and leaves reading, checking and changing its values to the core's
 * group login form functions, with the key store passed through to each. The edits are filled from
 * GroupLoginFormShow when the window is built and again on each show. OK packs the edits into a
 * form, lets GroupLoginFormOk decide, and only then keeps the form in result_, which Execute hands
 * back. The change-password button runs the separate password dialog through a callback and puts
 * the resulting password into the edit when the change went through.
 */
#include "ui/dialogs/login_group_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/change_login_group_pwd_dlg.h"
#include "ui/dialogs/password_edit.h"
#include "widgets/modal.h"

namespace murvik::ui {

TloginGroupDlg::TloginGroupDlg(TchangeLoginGroupPwdDlg& passwordDialog, platform::KeyStore& store, QWidget* parent)
    : TfrmBaseDlg(parent), passwordDialog_(passwordDialog), store_(store) {
  setWindowTitle("组登录");
  auto* grid = new QGridLayout;
  auto* groupLabel = new QLabel("组名：", this);
  group_ = new QLineEdit(this);
  group_->setObjectName("EditGroupName");
  group_->setAccessibleName("组名");
  group_->setMinimumWidth(240);
  groupLabel->setBuddy(group_);
  auto* passwordLabel = new QLabel("密码：", this);
  password_ = NewPasswordEdit("EditPassword", "密码", this);
  passwordLabel->setBuddy(password_);
  grid->addWidget(groupLabel, 0, 0);
  grid->addWidget(group_, 0, 1);
  grid->addWidget(passwordLabel, 1, 0);
  grid->addWidget(password_, 1, 1);
  Body()->addLayout(grid);

  auto* row = new QHBoxLayout;
  save_ = new QCheckBox("记住组名和密码", this);
  save_->setObjectName("cbSavePwd");
  changePwd_ = new QPushButton("修改密码", this);
  changePwd_->setObjectName("btnChangePwd");
  changePwd_->setAutoDefault(false);
  row->addWidget(save_);
  row->addStretch();
  row->addWidget(changePwd_);
  Body()->addLayout(row);
  connect(changePwd_, &QPushButton::clicked, this, [this] { btnChangePwdClick(); });

  setTabOrder(group_, password_);
  setTabOrder(password_, save_);
  setTabOrder(save_, changePwd_);
  setTabOrder(changePwd_, btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
  // Filled here as well as in showEvent, so the edits already hold the stored values before the
  // first show.
  FormShow();
}

void TloginGroupDlg::FormShow() {
  const TGroupLoginForm form = GroupLoginFormShow(store_);
  group_->setText(QString::fromStdString(form.group));
  password_->setText(QString::fromStdString(form.password));
  save_->setChecked(form.save);
}

void TloginGroupDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  // Refilled on every show, so text typed during a cancelled show is replaced by what
  // GroupLoginFormShow reads from the store.
  FormShow();
  group_->setFocus();
}

TGroupLoginForm TloginGroupDlg::Edits() const {
  return TGroupLoginForm{group_->text().toStdString(), password_->text().toStdString(), save_->isChecked()};
}

bool TloginGroupDlg::Execute(std::string& group, std::string& password) {
  // Any close other than OK leaves group and password untouched and returns false.
  if (ExecModal(*this) != QDialog::Accepted) return false;
  group = result_.group;
  password = result_.password;
  return true;
}

void TloginGroupDlg::btnDlgOkClick() {
  TGroupLoginForm form = Edits();
  // When the check fails the dialog stays open and result_ keeps its earlier value.
  if (!GroupLoginFormOk(form, store_)) return;
  result_ = form;
  accept();
}

void TloginGroupDlg::btnChangePwdClick() {
  TGroupLoginForm form = Edits();
  const bool changed = GroupLoginFormChangePassword(
      form, store_, [this](const std::string& group, const std::string& current) -> std::optional<std::string> {
        passwordDialog_.SetLogin(group, current);
        if (ExecModal(passwordDialog_) != QDialog::Accepted) return std::nullopt;
        return passwordDialog_.NewPassword();
      });
  if (changed) password_->setText(QString::fromStdString(form.password));
}

}  // namespace murvik::ui
