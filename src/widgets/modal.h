#pragma once
// Every modal dialog and message box of the program is shown through ExecModal. A test installs
// a script that answers it on the real widgets (types into edits, clicks buttons) instead of a
// person, so no nested event loop waits for a click that never comes.
#include <functional>

class QDialog;

namespace murvik::ui {

// Gets the dialog already shown; ends it (accept, reject, a click on a button) or leaves it
// open, which counts as the user closing it.
using ModalScript = std::function<void(QDialog& dialog)>;

// Empty: dialogs wait for the user again.
void SetModalScript(ModalScript script);

// The dialog's result (QDialog::Accepted, Rejected, or the button a message box was closed by).
int ExecModal(QDialog& dialog);

}  // namespace murvik::ui
