#pragma once
// The group name dialogs share one body: "分组名称：" and the edit `EditGroupName`. Duplicate
// names are the caller's to refuse; an empty name just keeps the dialog open.
#include "widgets/base_dlg.h"

class QLineEdit;

namespace murvik::ui {

class TGroupNameDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  TGroupNameDlg(const QString& caption, QWidget* parent);

  // The caller's input and, after OK, the result; kept between uses.
  QLineEdit* EditGroupName() const { return edit_; }

 protected:
  void btnDlgOkClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_;
};

}  // namespace murvik::ui
