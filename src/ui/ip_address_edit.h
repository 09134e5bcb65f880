#pragma once
// An IPv4 address edit: four octet fields of 0 to 255, the value a 32-bit integer in host byte
// order (192.168.1.2 is 0xC0A80102). Typing "." or a third digit moves to the next field.
#include <QWidget>
#include <array>
#include <cstdint>

class QLineEdit;

namespace murvik::ui {

class TIPAddressEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TIPAddressEdit(QWidget* parent = nullptr);

  std::uint32_t Address() const;  // empty fields count as 0
  void SetAddress(std::uint32_t hostOrder);
  QLineEdit* Octet(int i) const { return octets_[static_cast<std::size_t>(i)]; }
  // Names the four fields for a screen reader after the control's own name.
  void SetAccessibleName(const QString& name);

 signals:
  void addressChanged();
  // Focus came into the control from outside it.
  void entered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> octets_{};
};

}  // namespace murvik::ui
