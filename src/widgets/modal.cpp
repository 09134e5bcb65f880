#include "widgets/modal.h"

#include <QDialog>
#include <memory>

namespace murvik::ui {

namespace {
// GUI thread only, like the dialogs.
std::shared_ptr<ModalScript>& Script() {
  static std::shared_ptr<ModalScript> script;
  return script;
}
}  // namespace

void SetModalScript(ModalScript script) {
  Script() = script ? std::make_shared<ModalScript>(std::move(script)) : nullptr;
}

int ExecModal(QDialog& dialog) {
  std::shared_ptr<ModalScript> script = Script();  // the script may replace itself
  if (!script) return dialog.exec();
  dialog.setResult(QDialog::Rejected);
  dialog.open();
  (*script)(dialog);
  if (dialog.isVisible()) dialog.reject();
  return dialog.result();
}

}  // namespace murvik::ui
