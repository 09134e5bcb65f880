/*
 * Reads and writes the configuration file, keeping a mutex-guarded, process-wide set of paths
 * whose last load failed. NoteConfigLoad records each load's outcome. WriteConfigFile consults
 * that set: it moves an unreadable existing file to a free bad name before the atomic write, moves
 * it back if the write fails, and clears the mark once a write succeeds.
 */
#include "config/config_file.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "config/config_limits.h"
#include "diagnostics/server_log.h"
#include "platform/paths.h"

namespace murvik {

namespace fs = std::filesystem;

namespace {

// Paths whose last load failed; a save there keeps the broken file aside first.
std::mutex gFailedMutex;
std::set<std::string> gFailedPaths;

std::string PathKey(const std::string& path) {
  std::error_code ec;
  // weakly_canonical lets "dir/./MURVIK3.xml" and "dir/MURVIK3.xml" share one entry; on error the
  // path text is used as it stands.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : p.string();
}

bool LastLoadFailed(const std::string& path) {
  std::lock_guard lock(gFailedMutex);
  return gFailedPaths.count(PathKey(path)) != 0;
}

}  // namespace

ConfigLoadResult ReadConfigFile(const std::string& path, std::string* bytes) {
  ConfigLoadResult result;
  std::string reason;
  // ReadRegularFile refuses files over kMaxConfigFileBytes; a refusal keeps the default status
  // Failed, with "path: reason" as error.
  switch (platform::ReadRegularFile(path, limits::kMaxConfigFileBytes, bytes, &reason)) {
    case platform::FileRead::Read: result.status = ConfigLoadResult::Loaded; break;
    case platform::FileRead::Absent: result.status = ConfigLoadResult::Missing; break;
    case platform::FileRead::Refused: result.error = path + ": " + reason; break;
  }
  return result;
}

void NoteConfigLoad(const std::string& path, bool failed) {
  std::lock_guard lock(gFailedMutex);
  if (failed)
    gFailedPaths.insert(PathKey(path));
  else
    gFailedPaths.erase(PathKey(path));
}

bool WriteConfigFile(const std::string& path, const std::string& bytes, std::string* error, std::string* info) {
  // A file we could not read is the user's data: keep it aside instead of replacing it.
  std::string badName;
  // Only a file that still exists is moved; if it has gone, the write just creates a new one.
  if (LastLoadFailed(path) && platform::FileExists(path)) {
    badName = platform::UnusedBadName(path);
    if (badName.empty()) {
      if (error) *error = "cannot find a free name to keep the unreadable " + path;
      return false;
    }
    std::error_code ec;
    fs::rename(path, badName, ec);
    if (ec) {
      if (error) *error = "cannot keep the unreadable " + path + " as " + badName + ": " + ec.message();
      return false;
    }
  }

  std::string writeError;
  if (!platform::WriteFileAtomic(path, bytes, 0600, &writeError)) {
    if (!badName.empty()) {
      std::error_code ec;
      fs::rename(badName, path, ec);  // put the broken file back; the next save tries again
    }
    if (error) *error = writeError;
    return false;
  }
  // Clearing the mark here means a later save does not move this newly written file aside.
  NoteConfigLoad(path, false);
  if (!badName.empty()) {
    std::string text = "The configuration file " + path + " could not be loaded before; it was kept as " + badName;
    Log(3, text + "\r\n");
    if (info) *info = text;
  }
  return true;
}

std::string ConfigFilePath() { return platform::JoinPath(platform::ConfigDir(), "MURVIK3.xml"); }
std::string SettingsFilePath() { return platform::JoinPath(platform::ConfigDir(), "MURVIK3.INI"); }
std::string SessionLockPath() { return platform::JoinPath(platform::ConfigDir(), "MURVIK3.run"); }

}  // namespace murvik
