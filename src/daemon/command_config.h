#pragma once
// The configuration as murvikd's one-shot commands read it.
#include <optional>

#include "tunnel/client_mgr.h"

namespace murvik {

// Loads the configuration file into mgr: nullopt when loaded, else the exit code (2) after the
// reason on stderr.
std::optional<int> LoadConfigForCommand(TClientMgr& mgr);

}  // namespace murvik
