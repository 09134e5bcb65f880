/*
 * Checks four helpers: the worker thread runs its callback on a separate thread named
 * TZnWorkerThread, whether it starts at once or is created suspended and then resumed; WinRandom
 * fills whole buffers; ReplaceAll does plain, case-sensitive replacement; FormatMsTime prints
 * month, day and time of day.
 */
#include "devices/zn_common_fun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using namespace murvik;

namespace {

TEST(ZnWorkerThread, RunsTheFunctionOnANamedThreadOfItsOwn) {
  // Handed to the callback as its void* argument; m guards done, name and id, and cv wakes the
  // test thread once the callback has written them.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string name;
    std::thread::id id;
  } shared;
  auto fn = [](void* user) {
    auto* s = static_cast<Shared*>(user);
    char name[32] = {};
    // Reads the name of the thread the callback runs on; the zeroed buffer keeps the text
    // terminated.
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(s->m);
    s->name = name;
    s->id = std::this_thread::get_id();
    s->done = true;
    s->cv.notify_one();
  };
  for (bool suspended : {false, true}) {
    {
      std::lock_guard<std::mutex> lock(shared.m);
      // Cleared under the lock so the suspended pass cannot succeed on the first pass's result.
      shared.done = false;
    }
    auto* t = new TZnWorkerThread(suspended, &shared, fn);
    if (suspended) t->Resume();
    std::unique_lock<std::mutex> lock(shared.m);
    // wait_for with a predicate returns false after 5 seconds without done, and ASSERT then ends
    // the test instead of reading empty fields.
    ASSERT_TRUE(shared.cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared.done; }));
    EXPECT_EQ(shared.name, "TZnWorkerThread");
    EXPECT_NE(shared.id, std::this_thread::get_id());
  }
}

TEST(WinRandom, FillsTheBuffer) {
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_EQ(WinRandom().Random(a, sizeof a), sizeof a);
  EXPECT_EQ(WinRandom().Random(b, sizeof b), sizeof b);
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(ReplaceAll, ReplacesEveryOccurrenceCaseSensitively) {
  struct Case {
    const char *text, *oldText, *newText, *expected;
  } cases[] = {
      {"  CNCA0 PortName=COM#", " ", ",", ",,CNCA0,PortName=COM#"},
      {"aaa", "a", "aa", "aaaaaa"},  // replacements are not searched again
      {"abcABC", "b", "", "acABC"},
      {"xyz", "", "-", "xyz"},
      {"CNCA0CNCA0", "CNCA0", "CNCB0", "CNCB0CNCB0"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText), c.expected) << c.text;
}

TEST(FormatMsTime, MonthDayAndTimeOfDay) {
  struct Case {
    std::int64_t ms;
    const char* expected;
  } cases[] = {
      {0, "12-30,00:00:00.000"},
      {86400000 + 1, "12-31,00:00:00.001"},
      {2 * 86400000LL, "01-01,00:00:00.000"},
      {5184000000LL, "02-28,00:00:00.000"},  // 1900 is no leap year
      {5270400000LL, "03-01,00:00:00.000"},
      {3918412799999LL, "02-29,23:59:59.999"},
      {3918981909042LL, "03-07,14:05:09.042"},
      {-1, "12-29,23:59:59.999"},
  };
  // The cases count ms from midnight of 12-30: 2 days give 01-01, 60 days give 02-28, 61 days give
  // 03-01, and -1 ms steps back to the last millisecond of 12-29.
  for (const auto& c : cases) EXPECT_EQ(FormatMsTime(c.ms), c.expected) << c.ms;
  // Extremes must format something, not crash.
  EXPECT_EQ(FormatMsTime(INT64_MIN).size(), 18u);
  // 18 is the length of the fixed mm-dd,hh:nn:ss.zzz form that every case above has.
  EXPECT_EQ(FormatMsTime(INT64_MAX).size(), 18u);
}

}  // namespace
