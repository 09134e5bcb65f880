#pragma once
// The configuration file: every module's record, the group list, the open list and the
// auto-connect option, as UTF-16 XML. The same bytes travel to and from the cloud account.
// This part is the file itself; its records are read into sessions one layer up
// (app/client_config_file.h).
#include <string>
#include <vector>

namespace murvik {

// What the main window keeps in the file beside the modules.
struct TMainWindowState {
  bool AUTOCONNECT = false;
  std::vector<std::string> groupList;
  std::vector<std::string> openList;  // module serial numbers of the open frames, in frame order
};

struct ConfigLoadResult {
  enum Status { Loaded, Missing, Failed } status = Failed;
  std::string error;              // why it failed
  bool unsupportedModel = false;  // an old MODEL code this version cannot create; error is the user text
};

// The user text for an old MODEL code that no model of this version stands for.
inline constexpr const char* kUnsupportedModelText = "不支持的型号，请示其他版本MURVIK";

// The file's bytes, refused beyond the size a configuration may have. Missing when there is no
// file; Failed with the reason, path first, when it cannot be read; Loaded means read, not parsed.
ConfigLoadResult ReadConfigFile(const std::string& path, std::string* bytes);
// Remembers how the last load of path ended: after a failure the next write there keeps the
// broken file as "<path>.bad" first.
void NoteConfigLoad(const std::string& path, bool failed);
// Writes the file atomically (mode 0600: it holds passwords). On failure the old file is intact
// and error says why. info, when given, tells about a broken file that was kept aside.
bool WriteConfigFile(const std::string& path, const std::string& bytes, std::string* error,
                     std::string* info = nullptr);

std::string ConfigFilePath();    // <config dir>/MURVIK3.xml
std::string SettingsFilePath();  // <config dir>/MURVIK3.INI
// <config dir>/MURVIK3.run: locked (shared) by every process while it runs module sessions.
std::string SessionLockPath();

}  // namespace murvik
