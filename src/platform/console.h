#pragma once
// Standard input as a console: whether a person types there, and reading what they type.
#include <optional>
#include <string>

namespace murvik::platform {

bool StdinIsTerminal();
// One line from standard input without its line break; nullopt at the end of input with nothing
// read. echo false: a terminal does not show what is typed (a password).
std::optional<std::string> ReadStdinLine(bool echo = true);

}  // namespace murvik::platform
