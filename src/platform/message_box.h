#pragma once
// The message boxes behind an installable handler. The default handler writes to stderr; the GUI
// installs one that shows top-most boxes, tests install one that records. AskYesNo's default
// answers No.
//
// With a loop installed (the program's context installs its own), the handler runs on the loop
// thread only and never inside the operation that raised the box: errors and notes are handed
// to the loop and the caller goes on at once, from any thread. A question asked on the loop
// thread is answered at once; one asked on another thread waits for the loop's answer, since the
// caller cannot go on without it. The handler is never called with a lock held.
#include <functional>
#include <string>

namespace murvik {
namespace platform {
class EventLoop;
}

enum class MessageKind { Error, Info, Question };
using MessageHandler = std::function<bool(MessageKind kind, const std::string& caption, const std::string& text)>;
void SetMessageHandler(MessageHandler handler);  // empty restores the default
// nullptr: every box is shown at once on the calling thread (tools, tests).
void SetMessageLoop(platform::EventLoop* loop);
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();
void ShowError(const std::string& text);  // caption "错误"
void ShowInfo(const std::string& text);   // caption = application title
bool AskYesNo(const std::string& text);   // caption "询问"; true for Yes

}  // namespace murvik
