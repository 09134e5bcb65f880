/*
 * Loads the configuration file into a session manager for murvikd's one-shot commands, turning a
 * missing or unloadable file into exit code 2 with its reason on stderr, and warns when a loaded
 * file has a read bit for group or others.
 */
#include "daemon/command_config.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/client_config_file.h"
#include "config/config_file.h"

namespace murvik {

std::optional<int> LoadConfigForCommand(TClientMgr& mgr) {
  TMainWindowState state;
  const std::string path = ConfigFilePath();
  const ConfigLoadResult loaded = LoadConfigFile(path, mgr, state);
  if (loaded.status == ConfigLoadResult::Loaded) {
    WarnIfReadableByOthers(path);
    return std::nullopt;
  }
  std::fprintf(stderr, "murvikd: cannot load %s: %s\n", path.c_str(),
               loaded.status == ConfigLoadResult::Missing ? "no such file" : loaded.error.c_str());
  return 2;
}

void WarnIfReadableByOthers(const std::string& path) {
  struct stat st {};
  // A failed stat, or no read bit for group or others, returns without a word.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  std::fprintf(stderr,
               "murvikd: warning: %s holds the module passwords and other users can read it; "
               "make it private with: chmod 600 %s\n",
               path.c_str(), path.c_str());
}

}  // namespace murvik
