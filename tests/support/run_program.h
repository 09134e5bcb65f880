#pragma once
// A program run to its end for a test: its exit status and what it printed.
#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/wait_for.h"

namespace murvik::test {

struct ProgramResult {
  int status = -1;  // -1 when it could not be started or did not end in time
  std::string out;  // standard output, and standard error when asked for
};

// A program still running after `bound` is killed with the child object, so a hung one fails its
// test instead of stalling the run.
inline ProgramResult RunProgram(const std::vector<std::string>& argv, bool withStderr,
                                std::chrono::seconds bound = std::chrono::seconds(60)) {
  ProgramResult r;
  platform::ChildProcess child;
  if (child.Start(argv, withStderr) != 0) return r;
  char buf[4096];
  // Only what is waiting is read, so no read blocks past the bound.
  auto drain = [&] {
    for (long n; child.BytesWaiting() > 0 && (n = child.Read(buf, sizeof buf)) > 0;)
      r.out.append(buf, static_cast<std::size_t>(n));
  };
  const bool ended = WaitFor(
      [&] {
        const bool done = child.HasEnded();
        drain();  // after the test for the end, so all the output an ended program wrote is read
        return done;
      },
      bound);
  if (ended) r.status = child.ExitStatus();
  return r;
}

}  // namespace murvik::test
