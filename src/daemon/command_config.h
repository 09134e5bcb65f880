#pragma once
// The configuration as murvikd's one-shot commands read it.
#include <optional>
#include <string>

#include "tunnel/client_mgr.h"

namespace murvik {

// Loads the configuration file into mgr: nullopt when loaded, else the exit code (2) after the
// reason on stderr.
std::optional<int> LoadConfigForCommand(TClientMgr& mgr);
// A warning on stderr when the configuration file, which holds the module passwords, is
// readable by other users.
void WarnIfReadableByOthers(const std::string& path);

}  // namespace murvik
