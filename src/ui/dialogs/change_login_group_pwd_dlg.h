#pragma once
// "修改组密码": the new group password, twice. OK checks the rules, then changes the password on
// the account service behind a busy indicator, and closes only when the service has done it.
#include <string>

#include "widgets/base_dlg.h"

class QLineEdit;

namespace murvik {
struct TGroupCommands;
}

namespace murvik::ui {

class TchangeLoginGroupPwdDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  // The cloud host and HTTP settings of the owner's commands; they outlive the dialog.
  explicit TchangeLoginGroupPwdDlg(const TGroupCommands& commands, QWidget* parent = nullptr);

  // Before the show: the group and its current password. Clears the entries of an earlier use.
  void SetLogin(const std::string& group, const std::string& currentPassword);
  // After OK: the new password (the first entry, trimmed).
  std::string NewPassword() const;

  QLineEdit* EditNewPwd() const { return entry_; }
  QLineEdit* EditNewPwdAgain() const { return again_; }

 protected:
  void btnDlgOkClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  const TGroupCommands& commands_;
  std::string group_;
  std::string current_;
  QLineEdit* entry_;
  QLineEdit* again_;
};

}  // namespace murvik::ui
