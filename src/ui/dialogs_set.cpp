/*
 * Makes each shared dialog once and runs the short show-and-read flows the main window uses. Each
 * Run method loads its dialog, shows it modally through ExecModal and reads the results back only
 * on Accepted. The dialogs live as long as this object.
 */
#include "ui/dialogs_set.h"

#include <QLabel>
#include <QLineEdit>

#include "app/core.h"
#include "platform/key_store.h"
#include "tunnel/client.h"
#include "ui/dialogs/change_login_group_pwd_dlg.h"
#include "ui/dialogs/edit_group_dlg.h"
#include "ui/dialogs/ip_dlg.h"
#include "ui/dialogs/login_group_dlg.h"
#include "ui/dialogs/net_device_dlg.h"
#include "ui/dialogs/new_group_dlg.h"
#include "ui/dialogs/query_dlg.h"
#include "ui/dialogs/test_dlg.h"
#include "ui/wizard/client_dlg.h"
#include "widgets/modal.h"

namespace murvik::ui {

// The wizard makes its own prompt window and S7-200 dialog.
TDialogs::TDialogs(TCore& core, QWidget* owner) {
  // ipDlg_ is made before testDlg_ and changePassword_ before login_, since the later ones keep
  // references to them; members are destroyed in reverse order, so the referenced dialogs also
  // outlive their users.
  wizard_ = std::make_unique<TClientDlg>(core, owner);
  ipDlg_ = std::make_unique<TIpDlg>(owner);
  changePassword_ = std::make_unique<TchangeLoginGroupPwdDlg>(passwordCommands_, owner);
  login_ = std::make_unique<TloginGroupDlg>(*changePassword_, platform::KeyStore::User(), owner);
  newGroup_ = std::make_unique<TnewGroupDlg>(owner);
  query_ = std::make_unique<TqueryDlg>(owner);
  editGroup_ = std::make_unique<TEditGroupDlg>(owner);
  netDevice_ = std::make_unique<TNetDeviceDlg>(owner);
  testDlg_ = std::make_unique<TfrmTestDlg>(core.Loop(), *ipDlg_, owner);
}

TDialogs::~TDialogs() = default;

std::unique_ptr<TClient> TDialogs::RunWizardNew(const std::vector<std::string>& groups) {
  wizard_->SetMode(TClientDlg::kNew);
  // No module given: on OK the wizard's new session is handed over by TakeNewModule, and cancel
  // returns null.
  wizard_->SetModule(nullptr);
  wizard_->SetGroupList(groups);
  if (ExecModal(*wizard_) != QDialog::Accepted) return nullptr;
  return wizard_->TakeNewModule();
}

bool TDialogs::RunWizardEdit(TClient* session, const std::vector<std::string>& groups) {
  wizard_->SetMode(TClientDlg::kEdit);
  wizard_->SetModule(session);
  wizard_->SetGroupList(groups);
  return ExecModal(*wizard_) == QDialog::Accepted;
}

void TDialogs::RunTest(TClient* session) {
  testDlg_->SetSession(session);
  ExecModal(*testDlg_);
}

bool TDialogs::RunNewGroup(std::string& name) {
  if (ExecModal(*newGroup_) != QDialog::Accepted) return false;
  name = newGroup_->EditGroupName()->text().toStdString();
  return true;
}

bool TDialogs::RunEditGroup(std::string& name) {
  // The current name goes into the edit before the show; on cancel name keeps its value.
  editGroup_->EditGroupName()->setText(QString::fromStdString(name));
  if (ExecModal(*editGroup_) != QDialog::Accepted) return false;
  name = editGroup_->EditGroupName()->text().toStdString();
  return true;
}

bool TDialogs::RunNetDevice(TClient* session, TNetDevice* device) {
  netDevice_->SetDevice(session, device);
  return ExecModal(*netDevice_) == QDialog::Accepted;
}

bool TDialogs::RunQuery(const std::string& question) {
  query_->content()->setText(QString::fromStdString(question));
  return ExecModal(*query_) == QDialog::Accepted;
}

bool TDialogs::RunGroupLogin(const TGroupCommands& commands, std::string& group, std::string& password) {
  // Copied into the member the password dialog was given by reference when it was made, so it uses
  // these settings during this login.
  passwordCommands_.cloudHost = commands.cloudHost;
  passwordCommands_.http = commands.http;
  passwordCommands_.login = commands.login;
  return login_->Execute(group, password);
}

}  // namespace murvik::ui
