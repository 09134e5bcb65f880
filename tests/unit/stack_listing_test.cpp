/*
 * Checks stack listings of three kinds: the last thrown exception, the current stack, and the one
 * printed by the fatal-signal handler. Each must end lines with CR LF and, when
 * StackListingNamesFunctions() reports names are available, contain the function involved.
 * noinline and the empty asm barriers keep each of these helpers as a frame of its own, so its
 * name can show up in the listing.
 */
#include "diagnostics/stack_listing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline]] void ThrowFromModuleSession() { throw std::runtime_error("boom"); }

[[gnu::noinline]] std::string ListFromDeviceManager() {
  std::string s = murvik::CurrentStackListing();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return s;
}

void ExpectListingOf(const std::string& listing, const char* function) {
  ASSERT_FALSE(listing.empty());
  // Every '\n' must follow a '\r'; asserting i > 0 first keeps listing[i - 1] inside the string.
  for (std::size_t i = listing.find('\n'); i != std::string::npos; i = listing.find('\n', i + 1)) {
    ASSERT_GT(i, 0u);
    EXPECT_EQ(listing[i - 1], '\r') << "lines are separated by CR LF";
  }
  if (murvik::StackListingNamesFunctions()) {
    EXPECT_NE(listing.find(function), std::string::npos) << listing;
  }
}

TEST(StackListing, LastExceptionNamesTheThrowingFunction) {
  // Tracking is started before the throw, since the listing is taken as the exception is thrown.
  murvik::StartExceptionStackTracking();
  try {
    ThrowFromModuleSession();
  } catch (const std::exception&) {
  }
  ExpectListingOf(murvik::LastExceptionStackListing(), "ThrowFromModuleSession");
}

[[gnu::noinline]] void CrashInsideTheSession() {
  std::raise(SIGABRT);
  asm volatile("" ::: "memory");
}

TEST(StackListingDeathTest, FatalSignalPrintsTheStackAndStillDies) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* expected =
      murvik::StackListingNamesFunctions() ? "Fatal signal 6[^\n]*\n(.|\n)*CrashInsideTheSession" : "Fatal signal 6";
  EXPECT_DEATH(
      {
        murvik::InstallFatalSignalHandlers();
        CrashInsideTheSession();
      },
      expected);
}

// The helper is the direct caller of CurrentStackListing, so its name must be in the listing.
TEST(StackListing, CurrentStackNamesTheCaller) { ExpectListingOf(ListFromDeviceManager(), "ListFromDeviceManager"); }

}  // namespace
