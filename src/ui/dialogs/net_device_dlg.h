#pragma once
// "编辑网口连接设备": name, IP and description of one device behind a module's Ethernet port.
// The caller gives the module's session and the device (in the channel's list or about to be
// added to it); OK writes the entries into the device after the checks.
#include "widgets/base_dlg.h"

class QLabel;
class QLineEdit;
class QTextEdit;

namespace murvik {
class TClient;
struct TNetDevice;
}  // namespace murvik

namespace murvik::ui {

class TIPAddressEdit;

class TNetDeviceDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  explicit TNetDeviceDlg(QWidget* parent = nullptr);

  // Before the modal show; both must outlive it.
  void SetDevice(TClient* session, TNetDevice* device);

  QLabel* LabelModuleName() const { return moduleName_; }
  QLineEdit* EditNetDeviceName() const { return name_; }
  TIPAddressEdit* IPEdit() const { return ip_; }
  QTextEdit* RichEditDesp() const { return desp_; }

 protected:
  void btnDlgOkClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  // The first check the entries fail, as its error text; empty when they pass.
  QString CheckEntries(const std::string& name, std::uint32_t ip) const;

  TClient* session_ = nullptr;
  TNetDevice* device_ = nullptr;
  QLabel* moduleName_;
  QLineEdit* name_;
  TIPAddressEdit* ip_;
  QTextEdit* desp_;
};

}  // namespace murvik::ui
