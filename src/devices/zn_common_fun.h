#pragma once
// The small common unit: the self-freeing worker thread, the cryptographic random wrapper,
// ReplaceAll and FormatMsTime.
#include <cstddef>
#include <cstdint>
#include <string>

namespace murvik {

// A thread that runs one function with one user pointer and frees itself when it returns.
class TZnWorkerThread {
 public:
  using Fn = void (*)(void* userData);
  // Created suspended when createSuspended; Resume starts it. Use `new`: the object deletes
  // itself when the function returns.
  TZnWorkerThread(bool createSuspended, void* userData, Fn fn);
  void Resume();
  TZnWorkerThread(const TZnWorkerThread&) = delete;
  TZnWorkerThread& operator=(const TZnWorkerThread&) = delete;

 private:
  ~TZnWorkerThread() = default;
  void Launch();
  static void Body(TZnWorkerThread* self);
  void* userData_;
  Fn fn_;
  bool started_ = false;
};

class TWinRandom {
 public:
  // Fills buf with count random bytes; answers count, or 0 with buf unchanged on failure.
  std::size_t Random(void* buf, std::size_t count);
};
TWinRandom& WinRandom();

std::string ReplaceAll(const std::string& text, const std::string& oldText, const std::string& newText);
// "mm-dd,hh:nn:ss.zzz" of a millisecond count since 1899-12-30 00:00.
std::string FormatMsTime(std::int64_t ms);

}  // namespace murvik
