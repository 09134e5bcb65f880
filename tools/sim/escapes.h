#pragma once
// The escapes of the "reply" command's body, which arrives on one line.
#include <string>

namespace murvik::sim {

// The value of a hex digit, or -1.
int HexDigitValue(char c);

// "\r", "\n", "\t", "\\" and "\xHH" in text; false on an unknown or cut escape.
bool DecodeEscapes(const std::string& text, std::string& out);

}  // namespace murvik::sim
