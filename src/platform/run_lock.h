#pragma once
// Whether module sessions run in some process: every process that runs sessions of a
// configuration directory holds a shared lock on one file there for that time, and a command
// that must not overlap them (the download of the configuration) asks whether anyone holds it.
#include <functional>
#include <string>

namespace murvik::platform {

// A shared advisory lock on path (the file is created mode 0600 when missing and never deleted),
// held until destruction. Programs started meanwhile do not inherit it. While a download holds
// the file exclusively it waits, calling onWait first.
class SharedRunLock {
 public:
  explicit SharedRunLock(const std::string& path, const std::function<void()>& onWait = {});
  ~SharedRunLock();
  SharedRunLock(const SharedRunLock&) = delete;
  SharedRunLock& operator=(const SharedRunLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // Why it is not held.
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// The lock a configuration download takes for its whole run, without waiting: either held, or
// busy because sessions run (someone holds it), or failed for another reason.
class ExclusiveRunLock {
 public:
  explicit ExclusiveRunLock(const std::string& path);
  ~ExclusiveRunLock();
  ExclusiveRunLock(const ExclusiveRunLock&) = delete;
  ExclusiveRunLock& operator=(const ExclusiveRunLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  bool Busy() const { return busy_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

// True while some holder keeps a lock on path, this process included; a missing file has none.
bool RunLockHeld(const std::string& path);

}  // namespace murvik::platform
