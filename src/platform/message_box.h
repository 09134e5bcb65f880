#pragma once
// The message boxes behind an installable handler. The default handler writes to stderr; the GUI
// installs one that shows top-most boxes, tests install one that records. AskYesNo's default
// answers No.
#include <functional>
#include <string>

namespace murvik {

enum class MessageKind { Error, Info, Question };
using MessageHandler = std::function<bool(MessageKind kind, const std::string& caption, const std::string& text)>;
void SetMessageHandler(MessageHandler handler);  // empty restores the default
void SetApplicationTitle(const std::string& title);
const std::string& ApplicationTitle();
void ShowError(const std::string& text);  // caption "错误"
void ShowInfo(const std::string& text);   // caption = application title
bool AskYesNo(const std::string& text);   // caption "询问"; true for Yes

}  // namespace murvik
