/*
 * Tests RunCommand, which starts a command line, appends its standard output to the caller's
 * string and reports through an optional CommandRun. It reports a start failure either as an error
 * message or silently through startError, and when the time limit passes it kills the command and
 * its children. The tests also check that SplitCommandLine and QuoteCommandWord agree on how
 * blanks and quotes form words. Each RunCommand test that starts processes ends by checking that
 * no child process is left.
 */
#include "platform/command_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/process.h"
#include "support/recorded_boxes.h"

using namespace murvik;

namespace {

// waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all, so an
// unreaped child fails the check. errno is cleared first so a stale ECHILD cannot pass it.
void ExpectNoChildLeft() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Numbers(3) is "1\n2\n3\n", the same as what seq 1 3 prints.
std::string Numbers(int upTo) {
  std::string s;
  for (int i = 1; i <= upTo; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(RunCommand, CollectsStandardOutputOnly) {
  struct Case {
    const char* command;
    std::string expected;
  } cases[] = {
      {"true", ""},
      {"cat", ""},  // standard input is empty, not the test's terminal
      {"printf \"%s|\" \"a b\" c \"\"", "a b|c||"},
      {"sh -c \"echo out; echo err >&2\"", "out\n"},
      {"seq 1 3000", Numbers(3000)},  // far more than one 4096-byte read, in order
      {"false", ""},                  // an exit code is not a failure to start
  };
  test::RecordMessages messages;
  for (const auto& c : cases) {
    // The sink starts non-empty to show that output is appended, not assigned.
    std::string sink = "kept:";
    EXPECT_TRUE(RunCommand(c.command, sink)) << c.command;
    EXPECT_EQ(sink, "kept:" + c.expected) << c.command;
  }
  EXPECT_TRUE(messages.Messages().empty());
  ExpectNoChildLeft();
}

TEST(RunCommand, StartFailureCanBeLeftToTheCaller) {
  test::RecordMessages messages;
  std::string sink;
  CommandRun run;
  run.showStartFailure = false;
  // With showStartFailure false the start error is only stored in run, and no message is recorded.
  EXPECT_FALSE(RunCommand("/nonexistent/murvik-no-such-tool", sink, 0, 0, &run));
  EXPECT_EQ(run.startError, 2);
  EXPECT_TRUE(messages.Messages().empty());
}

TEST(RunCommand, MissingProgramIsReportedAndAnswersFalse) {
  // A missing absolute path, a bare name not found, and an empty line all produce the same single
  // error message.
  for (const char* command : {"/nonexistent/murvik-no-such-tool --list", "murvik-no-such-tool", ""}) {
    test::RecordMessages messages;
    std::string sink;
    EXPECT_FALSE(RunCommand(command, sink)) << command;
    EXPECT_TRUE(sink.empty());
    auto got = messages.Messages();
    ASSERT_EQ(got.size(), 1u) << command;
    EXPECT_EQ(got[0].kind, MessageKind::Error);
    EXPECT_EQ(got[0].caption, "错误");
    EXPECT_EQ(got[0].text, "CreateProcess error:2");
  }
}

TEST(RunCommand, TimeOutKillsTheToolAndKeepsItsOutput) {
  std::string sink;
  // The command is killed at the time limit, yet RunCommand still returns true and keeps what was
  // printed before.
  EXPECT_TRUE(RunCommand("sh -c \"echo started; exec sleep 30\"", sink, 5, 300));
  EXPECT_EQ(sink, "started\n");
  // A shell that waits on a child of its own: the whole group goes.
  sink.clear();
  CommandRun run;
  // Killing the group also ends the shell's sleep, so "never" is not printed and no child is left.
  EXPECT_TRUE(RunCommand("sh -c \"sleep 30; echo never\"", sink, 0, 200, &run));
  EXPECT_EQ(sink, "");
  EXPECT_TRUE(run.timedOut);
  ExpectNoChildLeft();
}

TEST(RunCommand, TellsTheExitStatusAndJoinsStandardErrorWhenAsked) {
  struct Case {
    const char* command;
    bool captureStderr;
    std::string expected;
    int status;
  } cases[] = {
      {"sh -c \"echo out; echo err >&2; exit 3\"", true, "out\nerr\n", 3},
      {"sh -c \"echo out; echo err >&2\"", false, "out\n", 0},
      {"sh -c \"kill -TERM $$\"", false, "", 128 + 15},
  };
  for (const auto& c : cases) {
    std::string sink;
    CommandRun run;
    run.captureStderr = c.captureStderr;
    EXPECT_TRUE(RunCommand(c.command, sink, 0, 5000, &run)) << c.command;
    EXPECT_EQ(sink, c.expected) << c.command;
    EXPECT_EQ(run.exitStatus, c.status) << c.command;
    EXPECT_FALSE(run.timedOut) << c.command;
  }
  ExpectNoChildLeft();
}

// Quotes join text inside one word, so a"b c"d gives "ab cd". "" yields an empty word, and an
// unterminated quote runs to the end of the line.
TEST(SplitCommandLine, BlanksSeparateAndQuotesGroup) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"setupc --detail-prms list", {"setupc", "--detail-prms", "list"}},
      {"  a \t b  ", {"a", "b"}},
      {"install \"PortName=COM5 x\" -", {"install", "PortName=COM5 x", "-"}},
      {"a\"b c\"d", {"ab cd"}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

TEST(QuoteCommandWord, APathWithBlanksStaysOneWord) {
  // Quoting a path that has a blank or a tab must make SplitCommandLine return it as one word.
  for (std::string path : {"/opt/murvik/driver/setupc", "/home/u/My Apps/driver/setupc", "/tmp/a\tb/x"}) {
    EXPECT_EQ(platform::SplitCommandLine(platform::QuoteCommandWord(path) + " LIST"),
              (std::vector<std::string>{path, "LIST"}));
  }
  EXPECT_EQ(platform::QuoteCommandWord("/opt/x"), "/opt/x");  // the common line keeps its form
}

}  // namespace
