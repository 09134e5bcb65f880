#pragma once
// The standard input commands of the web services: "cloudstate" and "reply".
#include <optional>
#include <string>

#include "commands.h"

namespace murvik::sim {

class CloudServices;

// nullopt when the line is not one of these commands; services may be null (none running).
std::optional<CommandResult> RunCloudCommand(CloudServices* services, const std::string& line);

// "\r", "\n", "\t", "\\" and "\xHH" in text; false on an unknown or cut escape.
bool DecodeEscapes(const std::string& text, std::string& out);

}  // namespace murvik::sim
