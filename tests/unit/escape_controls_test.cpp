// Text from peers and files printed as lines: nothing in it may start a line of its own or reach
// the terminal as a control sequence.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace murvik {
namespace {

TEST(EscapeControlsTest, ControlsBecomeVisibleEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Line 1", "Line 1"},
      {"模块1 (SN:20230000001)", "模块1 (SN:20230000001)"},
      {"a\tb", "a\tb"},
      {"forged\r\nLine 2 (SN:1): 模块已连接", "forged\\r\\nLine 2 (SN:1): 模块已连接"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009B31m"},  // U+009B, the one-byte CSI
      {"raw \x9b"
       "31m",
       "raw \\x9B31m"},                    // the same as a lone byte
      {"cut \xe6\xa8", "cut \\xE6\\xA8"},  // a character cut short
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},    // a real U+FFFD stays
  };
  for (const auto& c : cases) EXPECT_EQ(platform::EscapeControls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace murvik
