#pragma once
// murvikd test, info and scan: the debug dialog's diagnosis for one module, on a terminal.
#include <string>
#include <vector>

namespace murvik {

bool IsDebugCommand(const std::string& word);
// Starts the module's session, waits until it is online, runs the command and prints the lines
// the dialog would write. 0 when done, 1 when the module never came online, 2 for a bad command
// line or configuration.
int RunDebugCommand(const std::string& command, const std::vector<std::string>& args);

}  // namespace murvik
