#pragma once
// Where things live: the configuration directory, the driver folder and state, the visible
// serial paths. Each honours its environment override so tests and the demo stay self-contained.
#include <cstddef>
#include <string>

namespace murvik::platform {

// $MURVIK_HOME, else $XDG_CONFIG_HOME/murvik3, else ~/.config/murvik3.
std::string ConfigDir();
// $MURVIK_DRIVER_STATE, else /var/lib/murvik for root, else $XDG_STATE_HOME/murvik (~/.local/state/murvik).
std::string DriverStateDir();
// $MURVIK_DEV_DIR, else /dev/murvik for root, else $XDG_RUNTIME_DIR/murvik (or the state dir).
std::string DevDir();
// The desktop program's own files that are not settings (the crash text): $MURVIK_HOME, else
// $XDG_STATE_HOME/murvik3, else ~/.local/state/murvik3.
std::string UserStateDir();
// Where a running desktop program can be found by a second start: $MURVIK_HOME, else
// $XDG_RUNTIME_DIR/murvik3, else the state directory.
std::string UserRuntimeDir();
// The folder of the running program file.
std::string ProgramDir();
// "driver/" beside the program binaries.
std::string DriverFolder();
// Joins two path parts with one "/".
std::string JoinPath(const std::string& a, const std::string& b);
// Creates a directory and its parents (mode 0700 for new ones); false on failure.
bool MakeDirs(const std::string& path);
bool FileExists(const std::string& path);

// Writes data to path atomically: temp file in the same folder, fsync, rename, fsync of the
// folder. On failure the old file is untouched and errorText says why.
bool WriteFileAtomic(const std::string& path, const std::string& data, int mode, std::string* errorText);
// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* data);

// The first of "<path>.bad", "<path>.bad.1", ... that nothing occupies, to keep a damaged file
// under; empty when the first thousand are all taken.
std::string UnusedBadName(const std::string& path);

enum class FileRead { Read, Absent, Refused };
// Reads a whole regular file (symbolic links followed) of at most maxBytes. Never blocks on a
// FIFO and never opens a device. Absent: nothing at path (a dangling link included). Refused:
// anything else that is not read; reason says why ("not a regular file (a FIFO)", "more than N
// bytes", the system's error text). data is only changed on Read.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* data, std::string* reason);

}  // namespace murvik::platform
