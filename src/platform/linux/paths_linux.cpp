/*
 * Decides where the program's files live and does the file work the rest builds on. Each folder
 * function reads the environment on every call: a MURVIK_* override wins, root gets fixed system
 * folders, and others fall back on the XDG variables and then HOME, or /tmp when HOME is empty.
 * WriteFileAtomic and ReadRegularFile form the write and read halves. A write goes to a temporary
 * file that is renamed into place, so a reader sees the old or the new contents whole. A read
 * refuses anything but a regular file, caps the size, and answers Absent, Refused or Read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace murvik::platform {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
std::string HomeDir() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/tmp") : h;
}

// Regular files never reach this, since only other kinds are refused.
std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

FileRead RefuseKind(mode_t mode, std::string* reason) {
  if (reason) *reason = "not a regular file (" + KindOf(mode) + ")";
  return FileRead::Refused;
}

FileRead RefuseError(int err, std::string* reason) {
  if (reason) *reason = std::strerror(err);
  return FileRead::Refused;
}

FileRead RefuseSize(std::size_t maxBytes, std::string* reason) {
  if (reason) *reason = "more than " + std::to_string(maxBytes) + " bytes";
  return FileRead::Refused;
}
}  // namespace

// ("a", "b") and ("a/", "b") both give "a/b", and ("", "b") gives "b"; a leading slash in b is
// kept.
std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string ConfigDir() {
  // MURVIK_HOME is used as given, while an XDG folder gets "murvik3" appended.
  std::string v = Env("MURVIK_HOME");
  if (!v.empty()) return v;
  v = Env("XDG_CONFIG_HOME");
  if (!v.empty()) return JoinPath(v, "murvik3");
  return JoinPath(HomeDir(), ".config/murvik3");
}

std::string DriverStateDir() {
  std::string v = Env("MURVIK_DRIVER_STATE");
  if (!v.empty()) return v;
  // Root is checked before XDG_STATE_HOME, so root always gets the same folder whatever its
  // environment holds.
  if (geteuid() == 0) return "/var/lib/murvik";
  v = Env("XDG_STATE_HOME");
  if (!v.empty()) return JoinPath(v, "murvik");
  return JoinPath(HomeDir(), ".local/state/murvik");
}

std::string DevDir() {
  std::string v = Env("MURVIK_DEV_DIR");
  if (!v.empty()) return v;
  if (geteuid() == 0) return "/dev/murvik";
  v = Env("XDG_RUNTIME_DIR");
  if (!v.empty()) return JoinPath(v, "murvik");
  // This last fallback follows DriverStateDir, and so also MURVIK_DRIVER_STATE.
  return JoinPath(DriverStateDir(), "dev");
}

std::string UserStateDir() {
  std::string v = Env("MURVIK_HOME");
  if (!v.empty()) return v;
  v = Env("XDG_STATE_HOME");
  if (!v.empty()) return JoinPath(v, "murvik3");
  return JoinPath(HomeDir(), ".local/state/murvik3");
}

std::string UserRuntimeDir() {
  std::string v = Env("MURVIK_HOME");
  if (!v.empty()) return v;
  v = Env("XDG_RUNTIME_DIR");
  if (!v.empty()) return JoinPath(v, "murvik3");
  // Without XDG_RUNTIME_DIR, runtime files share the state folder.
  return UserStateDir();
}

std::string ProgramDir() {
  char buf[4096];
  // readlink adds no NUL, so the returned length delimits the path; "/opt/m/bin/murvik" gives
  // "/opt/m/bin", and "/murvik" gives "/".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
}

// JoinPath appends "driver/", keeping its trailing slash.
std::string DriverFolder() { return JoinPath(ProgramDir(), "driver/"); }

// Creates each prefix in turn: "a/b/c" tries "a", "a/b", then "a/b/c"; for "/x/y" the empty first
// prefix is skipped. New folders are requested with mode 0700, less the umask.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  std::size_t pos = 0;
  // The "<=" makes the last part, which has no slash after it, get created too.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    // EEXIST passes even for a file, which is why the final stat confirms that the whole path is a
    // folder.
    if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, int mode, std::string* errorText) {
  auto fail = [&](const std::string& what, int err) {
    if (errorText) *errorText = what + ": " + std::strerror(err);
    return false;
  };
  auto slash = path.rfind('/');
  // "/k.json" gives "/" as its folder, not an empty string.
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  // The pid keeps temporary files of two processes writing the same path apart.
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot create " + tmp, errno);
  fchmod(fd, static_cast<mode_t>(mode));  // the umask must not widen nor narrow it
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return fail("cannot write " + tmp, e);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // The data reaches the disk before the rename, so the name never points at contents that a crash
  // could lose; on every failure the temporary file is removed and the original is left as it was.
  if (fsync(fd) != 0) {
    int e = errno;
    close(fd);
    unlink(tmp.c_str());
    return fail("cannot sync " + tmp, e);
  }
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail("cannot close " + tmp, e);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return fail("cannot replace " + path, e);
  }
  // Syncing the folder makes the rename itself durable; a failure here still returns true, since
  // the file is already replaced.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// Reads the whole file with no check on its kind or size.
bool ReadFile(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *data = ss.str();
  return true;
}

// The first free name among path.bad, path.bad.1 up to path.bad.999; symlink_status counts a
// dangling link as taken, and an empty string comes back when all are taken.
std::string UnusedBadName(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::string candidate = path + ".bad" + (i == 0 ? std::string() : "." + std::to_string(i));
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
  return std::string();
}

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* data, std::string* reason) {
  // A look first, so a device is never opened at all (opening a serial line or a tape has
  // effects of its own); the descriptor's own fstat below is what counts.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::Absent;
    return RefuseError(errno, reason);
  }
  if (!S_ISREG(st.st_mode)) return RefuseKind(st.st_mode, reason);

  // O_NONBLOCK: whatever replaced the file since the look, a FIFO must not hold us in open().
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::Absent;
    return RefuseError(errno, reason);
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return RefuseError(errno, reason);
  if (!S_ISREG(st.st_mode)) return RefuseKind(st.st_mode, reason);
  // The size from the descriptor's own fstat is checked before any reading.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) return RefuseSize(maxBytes, reason);

  // The size is only a hint (a file may grow, /proc files say 0): the cap holds for what is read.
  std::string out;
  // The extra byte lets one read past the cap reveal an oversized file: a 100-byte file under a
  // 1000-byte cap gets 101 bytes, reads 100, then 0, and ends.
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxBytes) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > maxBytes) return RefuseSize(maxBytes, reason);
      // Growth doubles, with at least 4096 bytes and never more than cap + 1, so a /proc file that
      // reports size 0 starts with 1 byte and then 4096.
      out.resize(std::min(maxBytes + 1, std::max<std::size_t>(got * 2, 4096)));
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return RefuseError(errno, reason);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) return RefuseSize(maxBytes, reason);
  out.resize(got);
  *data = std::move(out);
  return FileRead::Read;
}

}  // namespace murvik::platform
