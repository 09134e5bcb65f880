/*
 * Runs the log viewer as a child process, sends it malformed UDP datagrams and then real log lines
 * through TServerLog, and checks what it prints and how it exits. Logview starts the viewer with
 * standard output and standard error merged into one pipe. ReadUntil gathers that output, Port
 * parses the listening note, and WaitForEnd drains the pipe until the viewer exits. Port must be
 * read before anything is sent, because the viewer is started with --port 0 and its real port is
 * known only from that note.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "diagnostics/server_log.h"
#include "platform/net.h"
#include "platform/process.h"

using murvik::platform::ChildProcess;

namespace {

const std::string kLogview = std::string(MURVIK_BIN_DIR) + "/tools/logview/murvik-logview";

// The viewer with standard output and standard error on one pipe.
class Logview {
 public:
  explicit Logview(std::vector<std::string> args) {
    // The viewer's own path becomes argv[0].
    args.insert(args.begin(), kLogview);
    EXPECT_EQ(child_.Start(args, true), 0) << kLogview;
  }

  // Reads until pred(output) holds or the viewer ends; the bound only keeps a broken viewer from
  // hanging the run.
  template <class Pred>
  bool ReadUntil(Pred pred) {
    // Each round does one of three things: it reads the bytes that are waiting, or, once the child
    // has ended, drains what is left and gives the final verdict, or it waits briefly for more
    // output.
    for (int round = 0; round < 3000; ++round) {
      if (pred(output_)) return true;
      char buf[4096];
      long waiting = child_.BytesWaiting();
      if (waiting > 0) {
        long n = child_.Read(buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (child_.HasEnded()) {
        // Output can still sit in the pipe after the child ends, so it is read before pred is
        // judged for the last time.
        while ((waiting = child_.BytesWaiting()) > 0) {
          long n = child_.Read(buf, sizeof buf);
          if (n <= 0) break;
          output_.append(buf, static_cast<std::size_t>(n));
        }
        return pred(output_);
      }
      child_.WaitForOutput(10);
    }
    return false;
  }

  // The port it listens on, from its start-up note.
  std::uint16_t Port() {
    std::smatch m;
    static const std::regex kListening("listening on 127\\.0\\.0\\.1:(\\d+)\n");
    // m is filled inside the predicate; if the note never appears, m stays empty and Port returns
    // 0.
    EXPECT_TRUE(ReadUntil([&](const std::string& out) { return std::regex_search(out, m, kListening); })) << output_;
    return m.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(m[1].str()));
  }

  // Reads everything up to the viewer's end.
  bool WaitForEnd() {
    // This predicate never holds, so reading stops only at the viewer's end or at the round bound.
    ReadUntil([](const std::string&) { return false; });
    return child_.HasEnded();
  }

  ChildProcess child_;
  std::string output_;
};

// The datagram is a fixed 16-byte header, then textSize in two bytes with the low byte first, then
// the text; for example, textSize 3 adds the bytes 3 and 0.
std::vector<unsigned char> Datagram(std::uint16_t textSize, std::vector<unsigned char> text) {
  std::vector<unsigned char> d = {0xE8, 0xFD, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  d.push_back(static_cast<unsigned char>(textSize));
  d.push_back(static_cast<unsigned char>(textSize >> 8));
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

TEST(Logview, PrintsEachLogLineAndRejectsMalformedDatagrams) {
  // With --count 3 the viewer is expected to exit with status 0 once it has printed the three log
  // lines sent below.
  Logview viewer({"--port", "0", "--count", "3"});
  const std::uint16_t port = viewer.Port();
  ASSERT_NE(port, 0);

  // Each malformed datagram names the reason the viewer must print. Datagram(100, {'a', 0}) claims
  // more text than it carries, and Datagram(2, {0, 0, 'x', 0}) leaves 2 bytes after the text.
  struct Bad {
    std::vector<unsigned char> bytes;
    const char* reason;
  } bad[] = {
      {{1, 2, 3, 4, 5}, "too short"},
      {Datagram(3, {'a', 0, 0}), "bad text size 3"},
      {Datagram(100, {'a', 0}), "exceeds the datagram"},
      {Datagram(4, {'a', 0, 'b', 0}), "not terminated"},
      {Datagram(2, {0, 0, 'x', 0}), "2 bytes after the text"},
  };
  murvik::platform::UdpSocket raw;
  ASSERT_TRUE(raw.Open());
  const murvik::platform::SockAddrV4 to{murvik::platform::Ipv4FromText("127.0.0.1"), port};
  for (const auto& b : bad)
    ASSERT_EQ(raw.SendTo(to, b.bytes.data(), b.bytes.size()), static_cast<long>(b.bytes.size()));

  murvik::TServerLog log;
  ASSERT_TRUE(log.Open(murvik::TServerLog::kSourceId, port));
  log.Log(3, "DoNAK()\r\n");
  log.Log(0, "COM1 发送 8 字节");
  log.Log(1, "two\r\nlines\r\n");
  ASSERT_TRUE(viewer.WaitForEnd()) << viewer.output_;
  EXPECT_EQ(viewer.child_.ExitStatus(), 0);

  const std::string& out = viewer.output_;
  for (const auto& b : bad) EXPECT_NE(out.find(b.reason), std::string::npos) << b.reason << "\n" << out;
  // Each printed line holds the count, the level, the timestamp and the source id. A trailing CR
  // LF is dropped, and an inner one is printed escaped as \r\n.
  const std::string stamp = R"(\d\d-\d\d,\d\d:\d\d:\d\d\.\d\d\d)";
  const std::string expected[] = {
      "\n#1 L3 " + stamp + R"( \[src 65000\] DoNAK\(\)\n)",
      "\n#2 L0 " + stamp + R"( \[src 65000\] COM1 发送 8 字节\n)",
      "\n#3 L1 " + stamp + R"( \[src 65000\] two\\r\\nlines\n)",
  };
  for (const auto& e : expected) EXPECT_TRUE(std::regex_search(out, std::regex(e))) << e << "\n" << out;
}

TEST(Logview, StopsCleanlyOnTerminate) {
  Logview viewer({"--port", "0"});
  ASSERT_NE(viewer.Port(), 0);
  viewer.child_.Terminate();
  ASSERT_TRUE(viewer.WaitForEnd());
  EXPECT_EQ(viewer.child_.ExitStatus(), 0);
}

TEST(Logview, RefusesBadArguments) {
  // 70000 does not fit a 16-bit port, so the viewer must exit with status 2 and print its usage.
  Logview viewer({"--port", "70000"});
  ASSERT_TRUE(viewer.WaitForEnd());
  EXPECT_EQ(viewer.child_.ExitStatus(), 2);
  EXPECT_NE(viewer.output_.find("usage:"), std::string::npos);
}

}  // namespace
