#include "daemon/command_config.h"

#include <cstdio>
#include <string>

#include "config/config_file.h"

namespace murvik {

std::optional<int> LoadConfigForCommand(TClientMgr& mgr) {
  TMainWindowState state;
  const std::string path = ConfigFilePath();
  const ConfigLoadResult loaded = LoadConfigFile(path, mgr, state);
  if (loaded.status == ConfigLoadResult::Loaded) return std::nullopt;
  std::fprintf(stderr, "murvikd: cannot load %s: %s\n", path.c_str(),
               loaded.status == ConfigLoadResult::Missing ? "no such file" : loaded.error.c_str());
  return 2;
}

}  // namespace murvik
