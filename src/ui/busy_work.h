#pragma once
// Work that waits on the network runs off the GUI thread while a modal busy indicator keeps the
// windows painting and takes the user's input: the user waits for the answer, the window does not
// freeze. The job's message boxes reach the GUI thread through the core's handler.
#include <QString>
#include <functional>

class QWidget;

namespace murvik::ui {

// Runs job on a worker thread and returns when it has finished; meanwhile a modal indicator with
// `text` is shown over `owner` (after a short delay, so quick answers do not flash it). GUI thread.
void RunWithBusyIndicator(QWidget* owner, const QString& text, const std::function<void()>& job);

// From a worker: runs fn on the GUI thread and waits for it (a dialog the job must ask the user).
void CallOnGuiThread(const std::function<void()>& fn);

}  // namespace murvik::ui
