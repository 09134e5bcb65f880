#pragma once
// The notice shown while a virtual device is being made: no close button, no Esc; only its
// owner ends it, with Finish.
#include <QDialog>

class QLabel;

namespace murvik::ui {

class TfrmPromptDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmPromptDlg(QWidget* parent = nullptr);

  QLabel* LabelMsg() const { return labelMsg_; }
  void SetMessage(const QString& text);
  // Ends the modal show with result (QDialog::Accepted or Rejected).
  void Finish(int result);

 public slots:
  void reject() override {}  // Esc: the wait is not the user's to end

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* labelMsg_;
};

}  // namespace murvik::ui
