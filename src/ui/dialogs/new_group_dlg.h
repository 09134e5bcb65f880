#pragma once
// "新建分组": the edit keeps the name of its previous use.
#include "ui/dialogs/group_name_dlg.h"

namespace murvik::ui {

class TnewGroupDlg : public TGroupNameDlg {
  Q_OBJECT
 public:
  explicit TnewGroupDlg(QWidget* parent = nullptr) : TGroupNameDlg("新建分组", parent) {}
};

}  // namespace murvik::ui
