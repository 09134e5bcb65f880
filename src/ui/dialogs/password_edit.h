#pragma once
// A password edit of the group dialogs: echoed as "*", named for a screen reader.
#include <QString>

class QLineEdit;
class QWidget;

namespace murvik::ui {

QLineEdit* NewPasswordEdit(const QString& objectName, const QString& accessibleName, QWidget* parent);

}  // namespace murvik::ui
