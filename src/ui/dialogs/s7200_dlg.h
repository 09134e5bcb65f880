#pragma once
// The line settings and PLC addresses of a serial channel whose PLC is an S7-200 on PPI.
#include "widgets/base_dlg.h"

class QComboBox;
class QLineEdit;

namespace murvik {
class TComChanel;
}

namespace murvik::ui {

// Whether every entry of an address text (";", "；" or blanks between entries) is an integer.
bool PlcAddressesValid(const QString& text);

class TfrmS7200Dlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  explicit TfrmS7200Dlg(QWidget* parent = nullptr);

  // The channel the dialog shows and, on OK, changes. Set before each show.
  void SetChanel(TComChanel* chanel) { chanel_ = chanel; }

 protected:
  void showEvent(QShowEvent* event) override;
  void btnDlgOkClick() override;

 private:
  TComChanel* chanel_ = nullptr;
  QComboBox* cbBaud_;
  QLineEdit* EditPlcAddr_;
};

}  // namespace murvik::ui
