#pragma once
// "编辑分组": the caller puts the current name into EditGroupName and reads the new one after OK.
#include "ui/dialogs/group_name_dlg.h"

namespace murvik::ui {

class TEditGroupDlg : public TGroupNameDlg {
  Q_OBJECT
 public:
  explicit TEditGroupDlg(QWidget* parent = nullptr) : TGroupNameDlg("编辑分组", parent) {}
};

}  // namespace murvik::ui
