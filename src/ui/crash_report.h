#pragma once
// What happens when an exception escapes a window handler: the message with the stack listing
// of the throw is saved as MURVIK3_dbginfo.txt in the state directory and shown, and the process
// ends with a failure code (exit 0 would report the crash as success).
#include <QApplication>
#include <string>

namespace murvik::ui {

inline constexpr int kCrashExitCode = 70;

// The crash text for message: message, CR LF, the stack listing of the last exception.
std::string CrashText(const std::string& message);
// Writes the crash text to <state dir>/MURVIK3_dbginfo.txt; answers the path, "" when it failed.
std::string SaveCrashText(const std::string& text);

// The application object of MURVIK3: every event handler runs inside its guard.
class TMurvikApplication : public QApplication {
 public:
  TMurvikApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  [[noreturn]] void EndAfterCrash(const std::string& message);
};

}  // namespace murvik::ui
