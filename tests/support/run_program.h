#pragma once
// A program run to its end for a test: its exit status and what it printed.
#include <string>
#include <vector>

#include "platform/process.h"

namespace murvik::test {

struct ProgramResult {
  int status = -1;  // -1 when it could not be started
  std::string out;  // standard output, and standard error when asked for
};

inline ProgramResult RunProgram(const std::vector<std::string>& argv, bool withStderr) {
  ProgramResult r;
  platform::ChildProcess child;
  if (child.Start(argv, withStderr) != 0) return r;
  char buf[4096];
  for (long n; (n = child.Read(buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  while (!child.HasEnded()) child.WaitForOutput(10);
  r.status = child.ExitStatus();
  return r;
}

}  // namespace murvik::test
