#pragma once
// The wizard's page for one serial channel: the local port the PC software opens, the PLC type
// with its settings, and the transfer mode.
#include <QWidget>

#include "ui/wizard/device_wait.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace murvik {
class CVirComMgr;
class TComChanel;
}  // namespace murvik

namespace murvik::ui {

class TfrmS7200Dlg;

class TfrmComChanel : public QWidget {
  Q_OBJECT
 public:
  TfrmComChanel(CVirComMgr& devices, TfrmPromptDlg& prompt, TfrmS7200Dlg& s7200, QWidget* parent = nullptr);

  // The page writes its settings into this channel; nullptr unbinds. Binding fills the page.
  void Bind(TComChanel* chanel);
  TComChanel* Chanel() const { return chanel_; }
  // Shows the bound channel's settings and the ports the device manager offers now.
  void Fill();

 private:
  void cbPlcTypeClick();
  void cbTransModeClick();
  void BtnSetPLCClick();
  void cbVirComChange();
  bool TakeNewPort();
  // Selects the entry of the channel's local port, or none.
  void SelectChanelPort();

  CVirComMgr& devices_;
  TfrmS7200Dlg& s7200_;
  TComChanel* chanel_ = nullptr;
  QLabel* LabelPortName_;
  QComboBox* cbVirCom_;
  QComboBox* cbPlcType_;
  QPushButton* BtnSetPLC_;
  QComboBox* cbTransMode_;
  QCheckBox* cbEnable_;
  QTimer* Timer1_;
  TDeviceWait wait_;
};

}  // namespace murvik::ui
