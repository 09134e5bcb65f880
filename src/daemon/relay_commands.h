#pragma once
#include <string>
#include <vector>

#include "config/global_conf.h"

namespace murvik {

// "murvikd relays NAME" and "murvikd set-relay NAME ID": the relay list service of a configured
// module's login server, without the GUI. args start after the command word; answers the exit
// code (0 done, 1 the service or the network said no, 2 bad command line or configuration).
int RunRelayCommand(const std::string& command, const std::vector<std::string>& args, const TGlobalConf& settings);

}  // namespace murvik
