#pragma once
// The windows made once at start and reused, in the order the program makes them, with the
// small flows the main window runs through them.
#include <memory>
#include <string>
#include <vector>

#include "cloud/group_commands.h"

class QWidget;

namespace murvik {
class TCore;
class TClient;
struct TNetDevice;
}  // namespace murvik

namespace murvik::ui {

class TClientDlg;
class TIpDlg;
class TloginGroupDlg;
class TnewGroupDlg;
class TqueryDlg;
class TEditGroupDlg;
class TNetDeviceDlg;
class TchangeLoginGroupPwdDlg;
class TfrmTestDlg;

class TDialogs {
 public:
  TDialogs(TCore& core, QWidget* owner);
  ~TDialogs();

  // The wizard in new mode: the new session on OK.
  std::unique_ptr<TClient> RunWizardNew(const std::vector<std::string>& groups);
  // The wizard in edit mode: true on OK (the session is changed in place).
  bool RunWizardEdit(TClient* session, const std::vector<std::string>& groups);
  // TnewGroupDlg: the name on OK.
  bool RunNewGroup(std::string& name);
  // TEditGroupDlg with name as the current one: the new name on OK.
  bool RunEditGroup(std::string& name);
  bool RunNetDevice(TClient* session, TNetDevice* device);
  // TqueryDlg with the question: true on OK.
  bool RunQuery(const std::string& question);
  // TloginGroupDlg: the group and password on OK. The password dialog it opens uses the
  // account service settings of commands.
  bool RunGroupLogin(const TGroupCommands& commands, std::string& group, std::string& password);

  // The debug dialog for the session, modal.
  void RunTest(TClient* session);

  TClientDlg& Wizard() { return *wizard_; }
  TfrmTestDlg& TestDlg() { return *testDlg_; }
  TIpDlg& IpDlg() { return *ipDlg_; }

 private:
  TGroupCommands passwordCommands_;  // what the password dialog uses, set before each login
  std::unique_ptr<TClientDlg> wizard_;
  std::unique_ptr<TIpDlg> ipDlg_;
  std::unique_ptr<TchangeLoginGroupPwdDlg> changePassword_;
  std::unique_ptr<TloginGroupDlg> login_;
  std::unique_ptr<TnewGroupDlg> newGroup_;
  std::unique_ptr<TqueryDlg> query_;
  std::unique_ptr<TEditGroupDlg> editGroup_;
  std::unique_ptr<TNetDeviceDlg> netDevice_;
  std::unique_ptr<TfrmTestDlg> testDlg_;
};

}  // namespace murvik::ui
