/*
 * Builds a QMessageBox over the active window from the kind: Error gets the critical icon and Ok,
 * Question the question icon with Yes/No, any other kind the information icon and Ok.
 */
#include "widgets/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "widgets/modal.h"

namespace murvik::ui {

bool ShowMessageBox(MessageKind kind, const std::string& caption, const std::string& text) {
  const bool question = kind == MessageKind::Question;
  const QMessageBox::Icon icon = kind == MessageKind::Error ? QMessageBox::Critical
                                 : question                 ? QMessageBox::Question
                                                            : QMessageBox::Information;
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, QApplication::activeWindow());
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // The program speaks Chinese whatever the desktop's language.
  if (question) {
    box.button(QMessageBox::Yes)->setText("是(&Y)");
    box.button(QMessageBox::No)->setText("否(&N)");
  } else {
    box.button(QMessageBox::Ok)->setText("确定");
  }
  box.setObjectName(question ? "AskYesNo" : kind == MessageKind::Error ? "ShowError" : "ShowInfo");
  // ExecModal returns the button that closed the box, so only a question answered Yes gives true;
  // any other outcome gives false.
  return ExecModal(box) == QMessageBox::Yes;
}

}  // namespace murvik::ui
