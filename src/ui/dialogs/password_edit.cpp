/*
 * Makes a masked QLineEdit with the given object and accessible names, parented to parent so Qt
 * deletes it along with that widget.
 */
#include "ui/dialogs/password_edit.h"

#include <QLineEdit>

namespace murvik::ui {

QLineEdit* NewPasswordEdit(const QString& objectName, const QString& accessibleName, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setAccessibleName(accessibleName);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet("lineedit-password-character: 42;");  // "*" whatever the style's own mask is
  edit->setMinimumWidth(200);
  return edit;
}

}  // namespace murvik::ui
