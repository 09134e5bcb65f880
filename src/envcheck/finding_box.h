#pragma once
// The one message box of the installation check.
#include <string>

namespace murvik::envcheck {

// Shows message in a top-most critical box with one button and returns once the user has closed
// it. When the toolkit cannot reach the display, the message goes to standard error instead and
// the process exits with 1 there and then.
void ShowFindingBox(int argc, char** argv, const std::string& message);

}  // namespace murvik::envcheck
