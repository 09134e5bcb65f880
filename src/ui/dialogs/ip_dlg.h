#pragma once
// The test device's IP for the debug dialog: four octet edits, the address a 32-bit value with
// the first octet in the lowest byte.
#include <array>
#include <cstdint>

#include "widgets/base_dlg.h"

class QLineEdit;

namespace murvik::ui {

class TIpDlg : public TfrmBaseDlg {
  Q_OBJECT
 public:
  explicit TIpDlg(QWidget* parent = nullptr);

  // The caller's input before the show; after OK, the address entered. Until a caller sets it,
  // the edits show their initial "255".
  std::uint32_t IP = 0xFFFFFFFF;

  QLineEdit* IpEdit(int i) const { return edits_[static_cast<std::size_t>(i)]; }  // 0 to 3

 protected:
  void btnDlgOkClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  std::array<QLineEdit*, 4> edits_{};
};

}  // namespace murvik::ui
