#pragma once
#include <string>
#include <vector>

#include "config/global_conf.h"

namespace murvik {

// "murvikd login|upload|download|change-password|cloud-state ...": the group account commands and the account
// service's module states, without the GUI. args start after the command word; answers the exit
// code (0 done, 1 refused, not confirmed or unreachable, 2 bad command line or configuration).
bool IsCloudCommand(const std::string& word);
int RunCloudCommand(const std::string& command, const std::vector<std::string>& args, const TGlobalConf& settings);

// "cloud-state [--watch]", in a file of its own.
int RunCloudStateCommand(const std::vector<std::string>& args, const TGlobalConf& settings);

}  // namespace murvik
