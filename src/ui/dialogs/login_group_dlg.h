#pragma once
// "组登录": group name and password for the user login, the "记住组名和密码" box and the way to
// the group password dialog. What it shows and stores is the core's group login form.
#include <string>

#include "cloud/group_commands.h"
#include "cloud/group_login_form.h"
#include "platform/key_store.h"
#include "widgets/base_dlg.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace murvik::ui {

class TchangeLoginGroupPwdDlg;

class TloginGroupDlg : public TfrmBaseDlg, public IGroupLoginDialog {
  Q_OBJECT
 public:
  // The group login store is `store`; the password dialog is shown by "修改密码".
  TloginGroupDlg(TchangeLoginGroupPwdDlg& passwordDialog, platform::KeyStore& store, QWidget* parent = nullptr);

  // Shows the dialog: true with the trimmed group name and password when it closed with OK.
  bool Execute(std::string& group, std::string& password) override;

  QLineEdit* EditGroupName() const { return group_; }
  QLineEdit* EditPassword() const { return password_; }
  QCheckBox* cbSavePwd() const { return save_; }
  QPushButton* btnChangePwd() const { return changePwd_; }

 protected:
  void btnDlgOkClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void btnChangePwdClick();
  TGroupLoginForm Edits() const;

  TchangeLoginGroupPwdDlg& passwordDialog_;
  platform::KeyStore& store_;
  TGroupLoginForm result_;
  QLineEdit* group_;
  QLineEdit* password_;
  QCheckBox* save_;
  QPushButton* changePwd_;
};

}  // namespace murvik::ui
