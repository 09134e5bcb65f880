#pragma once
// The tool runner: a console program's standard output, collected.
#include <string>

namespace murvik {

// What a caller may want to know of a run besides its output.
struct CommandRun {
  bool captureStderr = false;    // in: standard error joins the output
  bool showStartFailure = true;  // in: false leaves the "CreateProcess error:" box to the caller
  int startError = 0;            // out: the system error number when the program did not start
  bool timedOut = false;         // out: killed at the time limit
  int exitStatus = -1;           // out: as ChildProcess::ExitStatus
};

// Runs a console program (command line split like a shell would: blanks separate words, double
// quotes group) with its standard output captured and appended to sink. pollMs 0 means 10.
// A program that cannot be started shows "CreateProcess error:" + errno through the message box
// handler and answers false. timeoutMs > 0 kills a tool that runs longer (the sink keeps what
// came so far); 0 waits as long as the tool runs.
bool RunCommand(const std::string& commandLine, std::string& sink, int pollMs = 0, int timeoutMs = 0,
                CommandRun* run = nullptr);

}  // namespace murvik
