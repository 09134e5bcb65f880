/*
 * Builds a fixed-size message window that the user cannot close: closeEvent ignores every close
 * request and reject does nothing, so a modal run ends only through Finish.
 */
#include "ui/dialogs/prompt_dlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "widgets/ui_font.h"

namespace murvik::ui {

TfrmPromptDlg::TfrmPromptDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("TfrmPromptDlg");
  setFont(UiFont());
  setWindowTitle("提示");
  // CustomizeWindowHint with only WindowTitleHint leaves the title bar without close, minimize or
  // maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  // The window follows the layout's size hint, so a longer message resizes it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(32, 24, 32, 24);
  labelMsg_ = new QLabel(this);
  labelMsg_->setObjectName("LabelMsg");
  labelMsg_->setAlignment(Qt::AlignCenter);
  labelMsg_->setMinimumWidth(360);
  layout->addWidget(labelMsg_);
}

void TfrmPromptDlg::SetMessage(const QString& text) {
  labelMsg_->setText(text);
  setAccessibleName(text);
}

void TfrmPromptDlg::Finish(int result) { QDialog::done(result); }

void TfrmPromptDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

void TfrmPromptDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    // Centered on the available area of its screen on each show, after the base show, so the frame
    // geometry is current.
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace murvik::ui
