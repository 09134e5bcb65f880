/*
 * Runs a function on a detached thread whose object deletes itself, wraps the platform's secure
 * random source in one shared object, and provides two text helpers. ReplaceAll substitutes every
 * non-overlapping match, scanning left to right. FormatMsTime turns a millisecond count from a
 * 1899-12-30 origin into month, day and time of day, using a civil-date conversion from days since
 * 1970-01-01.
 */
#include "devices/zn_common_fun.h"

#include <cstdio>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"

namespace murvik {

// ---- TZnWorkerThread ----

TZnWorkerThread::TZnWorkerThread(bool createSuspended, void* userData, Fn fn) : userData_(userData), fn_(fn) {
  if (!createSuspended) Launch();
}

void TZnWorkerThread::Resume() {
  // started_ makes repeated Resume calls launch at most one thread.
  if (!started_) Launch();
}

void TZnWorkerThread::Launch() {
  started_ = true;
  // Detached: from here the thread owns the object and Body frees it, so nothing may touch the
  // object after its function has returned.
  std::thread(&TZnWorkerThread::Body, this).detach();
}

void TZnWorkerThread::Body(TZnWorkerThread* self) {
  platform::SetCurrentThreadName("TZnWorkerThread");
  if (self->fn_) self->fn_(self->userData_);
  // The destructor is private, so this delete is the only way the object ends, which is why it
  // must come from new.
  delete self;
}

// ---- TWinRandom ----

std::size_t TWinRandom::Random(void* buf, std::size_t count) { return platform::SecureRandom(buf, count); }

TWinRandom& WinRandom() {
  // A function-local static is built once, on the first call, and C++11 makes that initialisation
  // thread-safe.
  static TWinRandom instance;
  return instance;
}

// ---- Text helpers ----

std::string ReplaceAll(const std::string& text, const std::string& oldText, const std::string& newText) {
  // An empty pattern would match at every position without advancing, so the text is returned
  // unchanged.
  if (oldText.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(oldText, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += newText;
    // The search resumes after the match, so replaced text is never rescanned: ReplaceAll("aaa",
    // "aa", "b") gives "ba".
    from = at + oldText.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

namespace {
// Civil date of a day count since 1970-01-01 (proleptic Gregorian), valid for any int64 range
// that matters here.
void CivilFromDays(std::int64_t z, unsigned& month, unsigned& day) {
  // Shifts the origin so that years count from March 1, which puts the leap day at the end of a
  // year; mp 0 is March, and the last line maps mp back to months 1 to 12.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
}
}  // namespace

std::string FormatMsTime(std::int64_t ms) {
  constexpr std::int64_t kMsPerDay = 86400000;
  constexpr std::int64_t kDays1899To1970 = 25569;
  // Floor division, so times before the origin count back from it instead of misbehaving.
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rem = ms % kMsPerDay;
  // For example, -1 ms gives days -1 and rem 86399999, which prints as 12-29,23:59:59.999.
  if (rem < 0) {
    rem += kMsPerDay;
    --days;
  }
  unsigned month = 0, dayOfMonth = 0;
  // Turns days since 1899-12-30 into days since 1970-01-01: ms 0 gives -25569 days, which is
  // December 30, so the result is "12-30,00:00:00.000"; the year is not printed.
  CivilFromDays(days - kDays1899To1970, month, dayOfMonth);
  const auto r = static_cast<unsigned>(rem);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u-%02u,%02u:%02u:%02u.%03u", month, dayOfMonth, r / 3600000, r / 60000 % 60,
                r / 1000 % 60, r % 1000);
  return buf;
}

}  // namespace murvik
