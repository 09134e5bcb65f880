#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace murvik::platform {

namespace {

int FlockRetrying(int fd, int operation) {
  int r;
  do r = flock(fd, operation);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

SharedRunLock::SharedRunLock(const std::string& path, const std::function<void()>& onWait) {
  // O_CLOEXEC: a pair holder started by a session must not keep the lock after we stop.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  // Busy only for the instant a probe holds it, or while a download replaces the configuration.
  const bool free = FlockRetrying(fd_, LOCK_SH | LOCK_NB) == 0;
  if (!free && errno == EWOULDBLOCK && onWait) onWait();
  if (!free && FlockRetrying(fd_, LOCK_SH) != 0) {
    error_ = std::strerror(errno);
    close(fd_);
    fd_ = -1;
  }
}

SharedRunLock::~SharedRunLock() {
  if (fd_ >= 0) close(fd_);
}

ExclusiveRunLock::ExclusiveRunLock(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (FlockRetrying(fd_, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    error_ = busy_ ? "held by another process" : std::strerror(errno);
    close(fd_);
    fd_ = -1;
  }
}

ExclusiveRunLock::~ExclusiveRunLock() {
  if (fd_ >= 0) close(fd_);
}

bool RunLockHeld(const std::string& path) {
  // Read-only, so asking never creates the file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A lock through another open of the file conflicts even within this process.
  const bool held = FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace murvik::platform
