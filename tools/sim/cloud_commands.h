#pragma once
// The standard input commands of the web services: "cloudstate" and "reply".
#include <optional>
#include <string>

#include "commands.h"

namespace murvik::sim {

class CloudServices;

// nullopt when the line is not one of these commands; services may be null (none running).
std::optional<CommandResult> RunCloudCommand(CloudServices* services, const std::string& line);

}  // namespace murvik::sim
