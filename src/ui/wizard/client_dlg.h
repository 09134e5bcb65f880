#pragma once
// The module wizard: a new module, or the settings of an existing one, on a base page and one
// page per enabled channel. It writes straight into the session; a cancelled edit is undone.
#include <QString>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "widgets/base_dlg.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace murvik {
class TClient;
class TCore;
}  // namespace murvik

namespace murvik::ui {

class TfrmComChanel;
class TfrmNetChanel;
class TfrmPromptDlg;
class TfrmS7200Dlg;

class TClientDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  enum Mode { kNew = 0, kEdit = 1 };

  explicit TClientDlg(TCore& core, QWidget* parent = nullptr);
  ~TClientDlg() override;

  // Set before each show: the mode, the session to edit (nullptr for a new module) and the
  // groups a module may join.
  void SetMode(int mode) { mode_ = mode; }
  void SetModule(TClient* module);
  void SetGroupList(std::vector<std::string> groups) { groups_ = std::move(groups); }

  // The session shown: the edited one, or the new one.
  TClient* Module() const { return module_; }
  // After an OK in new mode: the new session, for the session manager.
  std::unique_ptr<TClient> TakeNewModule();

  TfrmPromptDlg& PromptDlg() const { return *prompt_; }
  TfrmS7200Dlg& S7200Dlg() const { return *s7200_; }

 public slots:
  void reject() override;  // "取消", Esc and closing the window

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void btnDlgOkClick() override;  // "完成"

 private:
  void BuildBasePage(QWidget* page);
  void Show();
  void ShowNew();
  void ShowEdit();
  void ModelChange();
  void DefaultServerClick();
  void ChanelBoxClick(int position);
  // Sets the box and runs its click action.
  void SetChanelBox(int position, bool checked);
  void RebuildPages();
  void ShowPage(int index);
  void BtnNextClick();
  void BtnPrevClick();
  void RefreshClick();
  void EditIOServerSNExit();
  // "完成"'s checks after the fields are written into the module; shows the first failure.
  bool Validate();
  std::string LoginHost() const;
  QString DefaultName() const;
  void Unbind();
  void DropBackup();

  TCore& core_;
  int mode_ = kNew;
  TClient* module_ = nullptr;
  std::unique_ptr<TClient> newModule_;  // the module_ of new mode until the main window takes it
  std::vector<std::string> groups_;
  // The edited module as it was: CopyConfigTo leaves the group and the adapter out.
  std::unique_ptr<TClient> backup_;
  std::string backupGroup_;
  std::string backupNetName_;
  int nameCounter_ = 1;
  std::vector<QWidget*> pages_;
  int pageIndex_ = 0;

  TfrmPromptDlg* prompt_;
  TfrmS7200Dlg* s7200_;
  QStackedWidget* stack_;
  QWidget* basePage_;
  std::array<TfrmComChanel*, 3> comPages_{};
  TfrmNetChanel* netPage_ = nullptr;
  QComboBox* cbModel_;
  QLineEdit* EditIOServerSN_;
  QLineEdit* EditIOServerPWD_;
  QLineEdit* EditIOServerName_;
  QComboBox* cbGroupList_;
  QCheckBox* cbDefaultServer_;
  QLineEdit* EditLoginServerName_;
  QLineEdit* EditLoginServerPort_;
  QComboBox* cbServerList_;
  QPushButton* btnRefresh_;
  std::array<QCheckBox*, 4> chanelBoxes_{};  // COM1, COM2, COM3, Ethernet
  QPushButton* btnPrev_;
  QPushButton* btnNext_;
};

}  // namespace murvik::ui
