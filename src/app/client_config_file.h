#pragma once
// The configuration file read into and written from the session manager: the modules' records
// become sessions, and the main window's part comes back beside them.
#include <string>

#include "config/config_file.h"

namespace murvik {

class TClientMgr;

// All or nothing: on success the manager's sessions and the state are replaced; on Missing or
// Failed both are left as they were. A failed load of a path is remembered, so the next save to
// that path keeps the broken file as "<path>.bad" first.
ConfigLoadResult LoadConfigFile(const std::string& path, TClientMgr& mgr, TMainWindowState& state);
ConfigLoadResult LoadConfigBytes(const std::string& bytes, TClientMgr& mgr, TMainWindowState& state);

// Writes the file atomically (mode 0600: it holds passwords). On failure the old file is intact
// and error says why. info, when given, tells about a broken file that was kept aside.
bool SaveConfigFile(const std::string& path, const TClientMgr& mgr, const TMainWindowState& state, std::string* error,
                    std::string* info = nullptr);
// The file's bytes: UTF-16LE with a byte-order mark.
std::string SaveConfigBytes(const TClientMgr& mgr, const TMainWindowState& state);

}  // namespace murvik
