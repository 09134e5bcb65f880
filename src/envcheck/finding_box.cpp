#include "envcheck/finding_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "envcheck/env_check.h"

namespace murvik::envcheck {

namespace {

const std::string* g_message = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void WriteMessageToStderr(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Qt aborts on a display it cannot open (and on one it loses); the finding still has to reach the
// user and the exit code must still say 1, not the abort's signal.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    if (g_message) WriteMessageToStderr(*g_message);
    std::_Exit(1);
  }
  if (g_previousHandler) g_previousHandler(type, context, text);
}

}  // namespace

void ShowFindingBox(int argc, char** argv, const std::string& message) {
  g_message = &message;
  g_previousHandler = qInstallMessageHandler(OnQtMessage);
  QApplication app(argc, argv);

  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kCaption.data(), static_cast<qsizetype>(kCaption.size())),
                  QString::fromStdString(message), QMessageBox::NoButton);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.setWindowModality(Qt::ApplicationModal);
  // Only after the modality: setting that re-parents the box, which resets its window flags.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();

  qInstallMessageHandler(g_previousHandler);
  g_message = nullptr;
}

}  // namespace murvik::envcheck
