#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/process_list.h"

namespace murvik::platform {

namespace {

// comm holds at most 16 bytes; the cap only guards against a tree that is not the kernel's.
constexpr std::size_t kCommMax = 256;
// Enough for a Windows path of 32767 UTF-16 units in UTF-8.
constexpr std::size_t kArgMax = 128 * 1024;

// The process tree: /proc, or a tree of the same shape that tests name in MURVIK_PROC_ROOT.
std::string ProcRoot() {
  const char* root = std::getenv("MURVIK_PROC_ROOT");
  return root && *root ? root : "/proc";
}

// A process directory's name: decimal digits without a leading zero, within the pid range.
std::optional<long long> ParsePid(const char* name) {
  if (name[0] < '1' || name[0] > '9') return std::nullopt;
  constexpr long long kMax = std::numeric_limits<int>::max();
  long long pid = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const int digit = *p - '0';
    if (pid > (kMax - digit) / 10) return std::nullopt;
    pid = pid * 10 + digit;
  }
  return pid;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// At most max bytes of a regular file below dir; with stopAtNul reading ends after the chunk that
// holds the first NUL. *full says whether the end of the file was reached. nullopt when the file
// cannot be read (gone with its process, or not a regular file).
std::optional<std::string> ReadPrefix(int dir, const char* name, std::size_t max, bool stopAtNul, bool* full) {
  // A look first, so nothing but a regular file is ever opened.
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd file{openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  *full = false;
  while (out.size() < max) {
    char buf[4096];
    const ssize_t n = read(file.fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {
      *full = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (stopAtNul && std::memchr(buf, '\0', static_cast<std::size_t>(n))) break;
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The base name of the program file the exe link points at; empty when it cannot be read.
std::string ExeName(int dir) {
  char target[4096];
  const ssize_t n = readlinkat(dir, "exe", target, sizeof target);
  // A full buffer may be a cut path, whose last part would be a wrong name.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return {};
  std::string path(target, static_cast<std::size_t>(n));
  // A program file replaced while it runs (an update) still names the program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return BaseName(path);
}

// One process, or nullopt when nothing could be read of it (it ended, or the entry is no process).
std::optional<ProcessInfo> ReadProcess(int root, const char* name, long long pid,
                                       const std::function<bool(const ProcessInfo&)>& needsFirstArg) {
  Fd dir{openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.exeName = ExeName(dir.fd);
  bool full = false;
  auto comm = ReadPrefix(dir.fd, "comm", kCommMax, false, &full);
  if (info.exeName.empty() && !comm) return std::nullopt;
  if (comm) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    info.comm = std::move(*comm);
  }
  if (needsFirstArg && !needsFirstArg(info)) return info;
  if (auto args = ReadPrefix(dir.fd, "cmdline", kArgMax, true, &full)) {
    const auto nul = args->find('\0');
    if (nul != std::string::npos) {
      args->resize(nul);
      info.firstArg = std::move(*args);
    } else if (full) {
      // A process that rewrote its command line may leave no NUL at all.
      info.firstArg = std::move(*args);
    }
    // Else the first argument is longer than the cap: left empty rather than cut.
  }
  return info;
}

}  // namespace

std::optional<std::vector<ProcessInfo>> ListProcesses(const std::function<bool(const ProcessInfo&)>& needsFirstArg) {
  DIR* dir = opendir(ProcRoot().c_str());
  if (!dir) return std::nullopt;
  struct Closer {
    DIR* dir;
    ~Closer() { closedir(dir); }
  } closer{dir};
  std::vector<ProcessInfo> list;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const auto pid = ParsePid(entry->d_name);
    if (!pid) continue;
    if (auto info = ReadProcess(dirfd(dir), entry->d_name, *pid, needsFirstArg)) list.push_back(std::move(*info));
  }
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return list;
}

}  // namespace murvik::platform
