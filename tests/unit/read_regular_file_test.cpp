// Reading a file that only a regular file may stand in for: absent, read, or refused with a
// reason, and never a wait on a FIFO or an endless read of a device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace murvik;
using platform::FileRead;

namespace fs = std::filesystem;

// Every case reads with a 16-byte cap, so "sixteen" sits exactly at the limit and "seventeen" one
// byte over it.
TEST(ReadRegularFile, AnswersAbsentReadOrRefusedWithAReason) {
  test::TempDir dir;
  const auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.File(name), std::ios::binary) << text;
    return dir.File(name);
  };
  const std::string sixteen = put("sixteen", "0123456789abcdef");
  struct Case {
    const char* what;
    // The path is built lazily inside the loop, so links and FIFOs are created only when their own
    // case runs.
    std::function<std::string()> make;  // the path to read
    FileRead answer;
    const char* dataOrReason;
  };
  const Case cases[] = {
      {"absent", [&] { return dir.File("none"); }, FileRead::Absent, ""},
      {"below a plain file", [&] { return sixteen + "/x"; }, FileRead::Absent, ""},
      {"dangling link",
       [&] {
         // The target never exists, so following the link finds nothing and the answer is Absent
         // rather than Refused.
         fs::create_symlink(dir.File("none"), dir.File("dangling"));
         return dir.File("dangling");
       },
       FileRead::Absent, ""},
      {"empty", [&] { return put("empty", ""); }, FileRead::Read, ""},
      {"exactly the cap", [&] { return sixteen; }, FileRead::Read, "0123456789abcdef"},
      {"link to a regular file",
       [&] {
         fs::create_symlink(sixteen, dir.File("link"));
         return dir.File("link");
       },
       FileRead::Read, "0123456789abcdef"},
      {"one byte over the cap", [&] { return put("seventeen", "0123456789abcdefg"); }, FileRead::Refused,
       "more than 16 bytes"},
      {"says 0 bytes, holds more", [] { return std::string("/proc/self/status"); }, FileRead::Refused,
       "more than 16 bytes"},
      {"FIFO",
       [&] {
         // If mkfifo fails, the failure is reported here but the path is still returned and read.
         EXPECT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
         return dir.File("fifo");
       },
       FileRead::Refused, "not a regular file (a FIFO)"},
      {"link to /dev/zero",
       [&] {
         fs::create_symlink("/dev/zero", dir.File("zero"));
         return dir.File("zero");
       },
       FileRead::Refused, "not a regular file (a character device)"},
      {"folder", [&] { return dir.Path(); }, FileRead::Refused, "not a regular file (a folder)"},
      {"link loop",
       [&] {
         // A link that points at itself never resolves; the reader must name symbolic links as the
         // reason rather than hang.
         fs::create_symlink(dir.File("loop"), dir.File("loop"));
         return dir.File("loop");
       },
       FileRead::Refused, "symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.make();
    // data starts as "untouched" so the branch below can prove that Absent and Refused leave the
    // output alone.
    std::string data = "untouched", reason;
    EXPECT_EQ(platform::ReadRegularFile(path, 16, &data, &reason), c.answer);
    if (c.answer == FileRead::Read) {
      EXPECT_EQ(data, c.dataOrReason);
    } else {
      EXPECT_EQ(data, "untouched");
      // The reason is matched as a substring, so extra wording around the expected fragment is
      // allowed.
      EXPECT_NE(reason.find(c.dataOrReason), std::string::npos) << reason;
    }
  }
  // A file that grows past its stated size is read whole while it stays within the cap.
  std::string status, reason;
  // /proc files report size 0 yet hold text, so reading the whole status shows the reader goes to
  // end of file instead of trusting the stated size.
  ASSERT_EQ(platform::ReadRegularFile("/proc/self/status", 1 << 20, &status, &reason), FileRead::Read) << reason;
  EXPECT_NE(status.find("\nPid:"), std::string::npos);
}
