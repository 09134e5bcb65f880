/*
 * A dialog with two password entries of at most 15 characters each, and a note with the rules.
 * SetLogin must run before the dialog is shown, to supply the group and its current password. OK
 * checks the rules locally first, then runs ChangeGroupPassword on a worker behind the busy
 * indicator, and accepts only when it reports success. After that, NewPassword gives the trimmed
 * first entry.
 */
#include "ui/dialogs/change_login_group_pwd_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cloud/group_api.h"
#include "cloud/group_commands.h"
#include "platform/message_box.h"
#include "ui/busy_work.h"
#include "ui/dialogs/password_edit.h"

namespace murvik::ui {

TchangeLoginGroupPwdDlg::TchangeLoginGroupPwdDlg(const TGroupCommands& commands, QWidget* parent)
    : TfrmBaseDlg(parent), commands_(commands) {
  setWindowTitle("修改组密码");
  auto* grid = new QGridLayout;
  auto* entryLabel = new QLabel("新密码：", this);
  entry_ = NewPasswordEdit("EditNewPwd", "新密码", this);
  entry_->setMaxLength(15);
  entryLabel->setBuddy(entry_);
  auto* againLabel = new QLabel("再次输入：", this);
  again_ = NewPasswordEdit("EditNewPwdAgain", "再次输入", this);
  again_->setMaxLength(15);
  againLabel->setBuddy(again_);
  grid->addWidget(entryLabel, 0, 0);
  grid->addWidget(entry_, 0, 1);
  grid->addWidget(againLabel, 1, 0);
  grid->addWidget(again_, 1, 1);
  Body()->addLayout(grid);
  auto* note =
      new QLabel("注：管理员密码必须同时含有字母（大小写均可）和数字，不允许使用特殊符号，长度8～15位。", this);
  note->setObjectName("LabelNote");
  note->setWordWrap(true);
  // The note is fixed to the width of 20 CJK characters, so it wraps into lines of about that
  // length instead of widening the dialog.
  note->setFixedWidth(note->fontMetrics().horizontalAdvance(QString(20, QChar(0x4E00))));
  Body()->addWidget(note);
  setAccessibleDescription(note->text());  // the rules, read out with the dialog
  setTabOrder(entry_, again_);
  setTabOrder(again_, btnDlgOk());
  setTabOrder(btnDlgOk(), btnDlgCancel());
}

void TchangeLoginGroupPwdDlg::SetLogin(const std::string& group, const std::string& currentPassword) {
  group_ = group;
  current_ = currentPassword;
  entry_->clear();
  again_->clear();
}

std::string TchangeLoginGroupPwdDlg::NewPassword() const { return TrimBlanks(entry_->text().toStdString()); }

void TchangeLoginGroupPwdDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  entry_->setFocus();
}

void TchangeLoginGroupPwdDlg::btnDlgOkClick() {
  const std::string entry = entry_->text().toStdString();
  const std::string again = again_->text().toStdString();
  // The rules need no request: their box comes at once, without the busy indicator.
  if (const auto problem = NewPasswordProblem(entry, again)) {
    // A rule failure keeps the dialog open with both entries as typed.
    ShowError(*problem);
    return;
  }
  // The worker gets its own copy of what the requests need.
  TGroupCommands c;
  // Only the host and the HTTP settings are copied. The worker reads these locals, not the
  // dialog's members.
  c.cloudHost = commands_.cloudHost;
  c.http = commands_.http;
  const std::string group = group_, current = current_;
  bool changed = false;
  // The lambda captures locals by reference, which holds because RunWithBusyIndicator joins the
  // worker before it returns. An exception from the job is rethrown here, so accept is skipped.
  RunWithBusyIndicator(this, "正在修改组密码，请稍后...",
                       [&] { changed = ChangeGroupPassword(c, group, current, entry, again); });
  // A false result leaves the dialog open, so the user can try again.
  if (changed) accept();
}

}  // namespace murvik::ui
