/*
 * Lays out each dialog as a body layout above a right-aligned OK/Cancel row; the fixed size
 * constraint sizes it to its contents and stops resizing.
 */
#include "widgets/base_dlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/ui_font.h"

namespace murvik::ui {

TfrmBaseDlg::TfrmBaseDlg(QWidget* parent) : QDialog(parent) {
  setFont(UiFont());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* outer = new QVBoxLayout(this);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  body_ = new QVBoxLayout;
  outer->addLayout(body_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = new QPushButton(QIcon(":/ICON_OK"), "确认", this);
  ok_->setObjectName("btnDlgOk");
  // Enter triggers OK; Cancel is not auto-default, so focusing it does not take Enter.
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_ = new QPushButton(QIcon(":/ICON_CANCEL"), "取消", this);
  cancel_->setObjectName("btnDlgCancel");
  cancel_->setAutoDefault(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  outer->addLayout(buttons);
  // OK goes through the virtual btnDlgOkClick, so a subclass's check decides whether the dialog
  // closes.
  connect(ok_, &QPushButton::clicked, this, [this] { btnDlgOkClick(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects as well
}

}  // namespace murvik::ui
