/*
 * Guards every event handler: notify catches any exception that escapes one and hands its text to
 * EndAfterCrash. That builds the crash text from the message and the stack listing, saves it to
 * the state directory, prints it to stderr, shows it in a modal box and ends the process with
 * kCrashExitCode. Stack tracking starts when the application object is built, before any handler
 * runs.
 */
#include "ui/crash_report.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "diagnostics/stack_listing.h"
#include "platform/paths.h"
#include "widgets/modal.h"

namespace murvik::ui {

std::string CrashText(const std::string& message) { return message + "\r\n" + LastExceptionStackListing(); }

std::string SaveCrashText(const std::string& text) {
  const std::string dir = platform::UserStateDir();
  platform::MakeDirs(dir);
  const std::string path = platform::JoinPath(dir, "MURVIK3_dbginfo.txt");
  std::string error;
  // The error text goes unused; a failed write answers "", so the box shows no path.
  return platform::WriteFileAtomic(path, text, 0600, &error) ? path : std::string();
}

TMurvikApplication::TMurvikApplication(int& argc, char** argv) : QApplication(argc, argv) {
  StartExceptionStackTracking();
}

bool TMurvikApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // No return follows the catches because EndAfterCrash never returns.
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    EndAfterCrash(e.what());
  } catch (...) {
    EndAfterCrash("unknown exception");
  }
}

void TMurvikApplication::EndAfterCrash(const std::string& message) {
  const std::string text = CrashText(message);
  const std::string path = SaveCrashText(text);
  std::fprintf(stderr, "MURVIK3: %s\n", text.c_str());
  QMessageBox box(QMessageBox::Critical, "MURVIK3",
                  QString::fromStdString(text + (path.empty() ? "" : "\r\n\r\n" + path)), QMessageBox::Ok);
  box.setObjectName("ExceptionBox");
  ExecModal(box);
  // _Exit runs no exit handlers and skips the stdio flush that exit would do, so buffered output
  // is flushed here first.
  std::fflush(nullptr);
  // Nothing after a failed handler can be trusted to tear down cleanly.
  std::_Exit(kCrashExitCode);
}

}  // namespace murvik::ui
