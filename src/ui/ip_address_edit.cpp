/*
 * Edits an IPv4 address as four QLineEdits that share one 0–255 validator, joined by dot labels.
 * Address packs the fields into a 32-bit value with the first field as its top byte, and
 * SetAddress splits one back out. Key filtering moves focus forward on "." or Space and back on
 * Backspace at a field's start. An application-wide focus watch reports when focus enters the
 * control from outside it.
 */
#include "ui/ip_address_edit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace murvik::ui {

TIPAddressEdit::TIPAddressEdit(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The pattern allows an empty field or 0–255: "25x", "2[0-4]x", or up to three digits after an
  // optional leading 1, so "256" is refused and "07" is allowed.
  auto* validator = new QRegularExpressionValidator(QRegularExpression("^(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])?$"), this);
  for (int i = 0; i < 4; ++i) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString("octet%1").arg(i + 1));
    edit->setValidator(validator);
    edit->setMaxLength(3);
    edit->setAlignment(Qt::AlignCenter);
    // Each field is as wide as four zero digits plus 8 pixels.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("0000") + 8);
    edit->installEventFilter(this);
    octets_[static_cast<std::size_t>(i)] = edit;
    row->addWidget(edit);
    if (i < 3) row->addWidget(new QLabel(".", this));
    connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      // textEdited fires only on the user's typing, not on setText, and the fourth field has
      // nowhere to move on to.
      if (text.size() == 3 && i < 3) octets_[static_cast<std::size_t>(i + 1)]->setFocus(Qt::TabFocusReason);
      emit addressChanged();
    });
  }
  SetAccessibleName("IP");
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Moving between the octets doesn't count as entering; only focus arriving from outside the
    // control does.
    if (now && isAncestorOf(now) && !(old && isAncestorOf(old))) emit entered();
  });
  // Focusing the control itself lands in the first octet.
  setFocusProxy(octets_[0]);
}

std::uint32_t TIPAddressEdit::Address() const {
  std::uint32_t value = 0;
  // Each field shifts the value left by 8 bits, so 10, 0, 0, 1 gives 0x0A000001; an empty field
  // reads as 0.
  for (QLineEdit* edit : octets_) value = (value << 8) | static_cast<std::uint32_t>(edit->text().toUInt() & 0xFF);
  return value;
}

void TIPAddressEdit::SetAddress(std::uint32_t hostOrder) {
  for (int i = 0; i < 4; ++i)
    octets_[static_cast<std::size_t>(i)]->setText(QString::number((hostOrder >> (24 - 8 * i)) & 0xFF));
  // setText does not fire textEdited, so the change is signalled once here, after all four fields
  // are set.
  emit addressChanged();
}

void TIPAddressEdit::SetAccessibleName(const QString& name) {
  setAccessibleName(name);
  for (int i = 0; i < 4; ++i)
    octets_[static_cast<std::size_t>(i)]->setAccessibleName(QString("%1 第%2段").arg(name).arg(i + 1));
}

bool TIPAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < 4; ++i) {
    if (watched != octets_[static_cast<std::size_t>(i)]) continue;
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // The key is consumed, so no "." or space reaches the field's text.
      if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && i < 3) {
        octets_[static_cast<std::size_t>(i + 1)]->setFocus(Qt::TabFocusReason);
        // The next field's text is selected, so typing replaces it.
        octets_[static_cast<std::size_t>(i + 1)]->selectAll();
        return true;
      }
      // Only at cursor position 0; elsewhere Backspace deletes as usual, and here it moves back
      // without deleting anything.
      if (key->key() == Qt::Key_Backspace && i > 0 && octets_[static_cast<std::size_t>(i)]->cursorPosition() == 0) {
        octets_[static_cast<std::size_t>(i - 1)]->setFocus(Qt::BacktabFocusReason);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace murvik::ui
