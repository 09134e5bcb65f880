/*
 * Runs murvik-sim as a forked child for integration tests and talks to it over two descriptors: a
 * pipe that carries its standard output into buffer_, and a socket pair that carries command lines
 * to its standard input. Start forks and execs the binary, then reads announcement lines (PTY,
 * ETH, ACCOUNT, RELAYLIST) until the READY line that gives the two ports. Command writes one line
 * and takes the next output line as the reply, so replies and announcements share one ordered
 * stream. Running, Stop and the destructor all reap through waitpid, and Reap records the exit
 * code and clears pid_.
 */
#include "integration/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/wait_for.h"

namespace murvik::test {

namespace {

// Milliseconds on the steady clock, so ReadLine's deadline is not moved by changes to wall-clock
// time.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// MURVIK_BIN_DIR is a compile-time string macro; the binary path is that directory with
// tools/sim/murvik-sim appended.
std::string SimProcess::BinaryPath() { return std::string(MURVIK_BIN_DIR) + "/tools/sim/murvik-sim"; }

SimProcess::~SimProcess() {
  // Running() first reaps a child that has already ended, so only a live one gets SIGKILL and the
  // blocking waitpid, and no zombie outlives the object.
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdinFd_ >= 0) close(stdinFd_);
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

bool SimProcess::Start(std::vector<std::string> args, int timeoutMs) {
  // pid_ is positive only while a child is unreaped, so a second Start on a running object fails
  // with error set.
  if (pid_ > 0) {
    error = "already started";
    return false;
  }
  ptyPaths.clear();
  ethTaps.clear();
  buffer_.clear();
  bool hasPort = false;
  // A literal "--login-port" anywhere in args counts, even in a value position; otherwise
  // "--login-port 0" goes after the caller's arguments.
  for (const auto& a : args) hasPort = hasPort || a == "--login-port";
  if (!hasPort) args.insert(args.end(), {"--login-port", "0"});
  // argv[0] is the same path that execv loads.
  args.insert(args.begin(), BinaryPath());

  int out[2];
  int in[2];
  // With close-on-exec set on every end, dup2 in the child makes the only copies that survive
  // execv (dup2 clears the flag), so the child keeps fds 0 and 1 and none of the test's other
  // descriptors.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // A socket rather than a pipe, so that writing to an ended simulator fails instead of raising
  // SIGPIPE in the test.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  // The pointers point into args, which lives in this frame until execv; the trailing nullptr ends
  // the list as execv requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // A blocked signal mask is inherited across fork and execv, so it is emptied; otherwise a
    // signal the test process blocks, such as Stop's SIGTERM, would stay pending in the simulator.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // in[1] becomes the child's stdin, so what the parent sends on in[0] is what the simulator
    // reads.
    dup2(in[1], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the atexit handlers and the stdio buffers that fork copied. With no output
    // written, Start's ReadLine sees end of file and reports "no READY line".
    _exit(127);
  }
  pid_ = pid;
  // The parent closes its copies of the child's ends; if it kept out[1], reads on out[0] would
  // never see end of file after the child exits.
  close(out[1]);
  close(in[1]);
  stdoutFd_ = out[0];
  stdinFd_ = in[0];

  auto line = ReadLine(timeoutMs);
  // Pseudo-terminal and TAP ports and the web services announce themselves before READY.
  static const std::regex kPty("PTY (COM[1-3]) (.+)");
  static const std::regex kEth("ETH (\\S+) tap=(\\S+) mac=\\S+");
  // Each announcement consumes one line. The first line that matches none of them ends the loop
  // and must be READY, and a timeout or end of output leaves line empty.
  for (std::smatch pm; line; line = ReadLine(timeoutMs)) {
    if (std::regex_match(*line, pm, kPty))
      ptyPaths.emplace_back(pm[1].str(), pm[2].str());
    else if (std::regex_match(*line, pm, kEth))
      ethTaps.emplace_back(pm[1].str(), pm[2].str());
    else if (line->rfind("ACCOUNT ", 0) == 0 || line->rfind("RELAYLIST ", 0) == 0)
      services.push_back(*line);
    else
      break;
  }
  static const std::regex kReady("READY login=(\\d+) relay=(\\d+)");
  std::smatch m;
  if (!line || !std::regex_match(*line, m, kReady)) {
    error = line ? "unexpected first line: " + *line : "no READY line from " + BinaryPath();
    return false;
  }
  loginPort = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  // relay=0 when no relay was requested: SimModule expects 0 without --relay-port and SimRedirect
  // expects non-zero with it.
  relayPort = static_cast<std::uint16_t>(std::stoi(m[2].str()));
  return true;
}

std::optional<std::string> SimProcess::ReadLine(int timeoutMs) {
  // The deadline is fixed once, so EINTR retries and several partial reads share one timeoutMs
  // budget.
  const std::int64_t end = NowMs() + timeoutMs;
  for (;;) {
    // A line already in buffer_ is returned without polling, so when one read brings several lines
    // the later ones are served from the buffer.
    auto eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    if (stdoutFd_ < 0) return std::nullopt;
    const std::int64_t left = end - NowMs();
    // With timeoutMs 0 and no complete buffered line, this returns at once without polling.
    if (left <= 0) return std::nullopt;
    pollfd p{stdoutFd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // r == 0 is a poll timeout; any other failure also ends the wait.
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = read(stdoutFd_, buf, sizeof buf);
    // End of file or a read error closes the pipe. Complete lines still in buffer_ are returned
    // afterwards, but a trailing part without '\n' never is.
    if (n <= 0) {
      close(stdoutFd_);
      stdoutFd_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string SimProcess::Command(const std::string& line, int timeoutMs) {
  // Returns "" when stdin is closed, the send is short or fails, or no reply line arrives in time,
  // so a caller checking rfind("ERR ", 0) or "OK" fails on any of these.
  if (stdinFd_ < 0) return "";
  std::string text = line + "\n";
  if (send(stdinFd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
  // The reply is simply the next output line. This holds because Start has consumed every
  // announcement up to READY.
  return ReadLine(timeoutMs).value_or("");
}

void SimProcess::CloseStdin() {
  // The parent holds the only remaining end of the socket pair, so closing it gives the child end
  // of file on stdin.
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

void SimProcess::Reap(int status) {
  // A normal exit gives its exit code, a signal gives 128 + signal number; for example SIGKILL (9)
  // gives 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
}

bool SimProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG: 0 while the child lives, its pid once it has ended (then reaped here), -1 on error,
  // which reports not running but leaves pid_ set.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    Reap(status);
    return false;
  }
  return r == 0;
}

int SimProcess::Stop(int timeoutMs) {
  // After a reap, repeated calls return the stored status without signalling.
  if (pid_ <= 0) return exitStatus_;
  kill(pid_, SIGTERM);
  // WaitFor polls Running, which reaps the ended child and stores its status through Reap. The
  // kill path instead stores -1, which later calls return.
  if (!WaitFor([&] { return !Running(); }, std::chrono::milliseconds(timeoutMs))) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return exitStatus_ = -1;
  }
  return exitStatus_;
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The pid in the name keeps concurrent test processes apart, and name keeps the files of one run
  // apart.
  return std::string(dir ? dir : "/tmp") + "/murvik_sim_" + std::to_string(getpid()) + "_" + name;
}

nlohmann::json Stats(SimProcess& sim) {
  // The third argument turns exceptions off, so an empty or non-JSON reply yields a discarded
  // value instead of throwing; the failed EXPECT is recorded and the test goes on.
  auto j = nlohmann::json::parse(sim.Command("stats"), nullptr, false);
  EXPECT_TRUE(j.is_object());
  return j;
}

bool WaitForStats(SimProcess& sim, const std::function<bool(const nlohmann::json&)>& pred) {
  return WaitFor(
      [&] {
        auto j = Stats(sim);
        // pred only ever sees objects. Non-object replies count as "not yet", although Stats has
        // already recorded a failure for each one.
        return j.is_object() && pred(j);
      },
      std::chrono::seconds(5));
}

}  // namespace murvik::test
