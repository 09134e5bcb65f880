#include "ui/dialogs/query_dlg.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "widgets/ui_font.h"

namespace murvik::ui {

TqueryDlg::TqueryDlg(QWidget* parent) : TfrmBaseDlg(parent) {
  setWindowTitle("询问");
  content_ = new QLabel("上传配置会覆盖服务器上存储的旧配置，请确认是否继续？", this);
  content_->setObjectName("content");
  content_->setTextFormat(Qt::PlainText);
  content_->setWordWrap(true);
  QFont font = UiFont();
  font.setPixelSize(19);
  content_->setFont(font);
  QPalette palette = content_->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  content_->setPalette(palette);
  // Wide enough for the callers' questions in two lines; the height follows the text.
  content_->setFixedWidth(content_->fontMetrics().horizontalAdvance(QString(16, QChar(0x4E00))));
  Body()->addWidget(content_);
}

void TqueryDlg::showEvent(QShowEvent* event) {
  TfrmBaseDlg::showEvent(event);
  setAccessibleDescription(content_->text());  // read out with the dialog, as the caller set it
}

}  // namespace murvik::ui
