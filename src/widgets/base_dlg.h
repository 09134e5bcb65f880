#pragma once
// The common base of the program's dialogs: fixed border, centred, 宋体 16 px, and the buttons
// "确认" (default; the dialog's own check decides whether it closes with OK) and "取消" (Esc).
#include <QDialog>

class QPushButton;
class QVBoxLayout;

namespace murvik::ui {

class TfrmBaseDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmBaseDlg(QWidget* parent = nullptr);

  // Where a dialog puts its controls, above the button row.
  QVBoxLayout* Body() const { return body_; }
  QPushButton* btnDlgOk() const { return ok_; }
  QPushButton* btnDlgCancel() const { return cancel_; }

 protected:
  // "确认": accept() only when every check passes.
  virtual void btnDlgOkClick() { accept(); }

 private:
  QVBoxLayout* body_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace murvik::ui
