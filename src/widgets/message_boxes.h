#pragma once
// The core's message boxes as top-most QMessageBoxes owned by the active window.
#include <string>

#include "platform/message_box.h"

namespace murvik::ui {

// The handler to install in the program's context. GUI thread (the core hands boxes over).
bool ShowMessageBox(MessageKind kind, const std::string& caption, const std::string& text);

}  // namespace murvik::ui
