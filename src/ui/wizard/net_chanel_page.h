#pragma once
// The wizard's page for the network channel: the local adapter, its address and mask, and the
// devices behind the module's Ethernet port that the channel lets through.
#include <QWidget>
#include <cstdint>

#include "ui/wizard/device_wait.h"

class QCheckBox;
class QComboBox;
class QTimer;

namespace murvik {
class CVirComMgr;
class TNetChanel;
}  // namespace murvik

namespace murvik::ui {

class TIPAddressEdit;

// Network byte order (first octet first in memory) to the edit's host order, and back.
std::uint32_t HostOrder(std::uint32_t networkOrder);
std::uint32_t NetworkOrder(std::uint32_t hostOrder);

class TfrmNetChanel : public QWidget {
  Q_OBJECT
 public:
  TfrmNetChanel(CVirComMgr& devices, TfrmPromptDlg& prompt, QWidget* parent = nullptr);

  // The page writes its settings into this channel; nullptr unbinds. Binding fills the page.
  void Bind(TNetChanel* chanel);
  TNetChanel* Chanel() const { return chanel_; }
  void Fill();
  // Stores the addresses into the channel when they are usable; otherwise shows why and answers
  // false. A channel that is not enabled is always valid.
  bool Validate();

 private:
  void cbDeviceChange();
  void IPEditDevMaxEnter();
  void cbApaterNameChange();
  void cbEnableClick();
  bool TakeNewAdapter();
  void SelectChanelAdapter();

  CVirComMgr& devices_;
  TNetChanel* chanel_ = nullptr;
  QComboBox* cbApaterName_;
  TIPAddressEdit* IPEditIOServer_;
  TIPAddressEdit* IPEditMask_;
  TIPAddressEdit* IPEditDevMin_;
  TIPAddressEdit* IPEditDevMax_;
  QComboBox* cbDevice_;
  QCheckBox* cbEnable_;
  QTimer* Timer1_;
  TDeviceWait wait_;
};

}  // namespace murvik::ui
