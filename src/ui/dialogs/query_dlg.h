#pragma once
// "询问": a question in red, answered with OK or Cancel. Callers set the text of `content`.
#include "widgets/base_dlg.h"

class QLabel;

namespace murvik::ui {

class TqueryDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  explicit TqueryDlg(QWidget* parent = nullptr);

  QLabel* content() const { return content_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* content_;
};

}  // namespace murvik::ui
