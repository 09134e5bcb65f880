#pragma once
// "释放串口": picks one of COM1..COM32 whose taken mark the driver manager then clears.
#include "widgets/base_dlg.h"

class QComboBox;

namespace murvik::devmgr {

class TfrmDelCOMDlg : public ui::TfrmBaseDlg {
  Q_OBJECT
 public:
  explicit TfrmDelCOMDlg(QWidget* parent = nullptr);

  QComboBox* ComboCOM() const { return combo_; }
  // The chosen item at the last "确认": 0 for COM1.
  int ChosenIndex() const { return chosen_; }

 protected:
  void btnDlgOkClick() override;

 private:
  QComboBox* combo_;
  int chosen_ = 0;
};

}  // namespace murvik::devmgr
