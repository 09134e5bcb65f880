/*
 * Checks that TGlobalConf reads name=value text and settings files into its fields, keeping a
 * default for anything absent or unusable. Load reads a file, taking a UTF-8 or UTF-16LE byte
 * order mark, and on a file it cannot use restores the defaults and names the file in the error.
 */
#include "config/global_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

using murvik::TGlobalConf;

// Names match regardless of case but must not carry blanks, values are trimmed, and the first
// usable MTU line wins. An empty or overflowing value keeps 1400, values below 128 rise to 128,
// 9000 ends at 1400, and only text that is not a number fails and fills the error.
TEST(GlobalConf, MtuLine) {
  struct Case {
    const char* text;
    std::int32_t mtu;
    bool ok;
  };
  const Case cases[] = {
      {"MTU=9000", 1400, true},
      {"MTU=64", 128, true},
      {"MTU= 600 ", 600, true},
      {"MTU =5", 1400, true},  // the name carries a blank: not the MTU line
      {"mtu=700", 700, true},
      {"MTU=", 1400, true},
      {"MTU=abc", 1400, false},
      {"MTU=12abc", 1400, false},
      {"MTU=-5", 128, true},
      {"MTU=99999999999999999999", 1400, true},
      {"A=1\r\nMTU=900\r\nMTU=500\r\n", 900, true},  // the first MTU line counts
      {"MTU =5\nMTU=300", 300, true},
      {"MTUX=5\nnoequals\n", 1400, true},
      {"", 1400, true},
  };
  for (const Case& c : cases) {
    TGlobalConf conf;
    std::string error;
    EXPECT_EQ(conf.LoadText(c.text, &error), c.ok) << c.text;
    EXPECT_EQ(conf.MTU, c.mtu) << c.text;
    EXPECT_EQ(error.empty(), c.ok) << c.text;
  }
}

TEST(GlobalConf, HostSettings) {
  TGlobalConf conf;
  // LoadText is called here without an error string; the first LOGINSERVER line wins and an empty
  // CLOUDHOST keeps the default host.
  EXPECT_TRUE(conf.LoadText("loginserver=  login.example  \nCLOUDHOST=\nCaFile=/etc/ca.pem\nLOGINSERVER=second\n"));
  EXPECT_EQ(conf.defaultLoginServer, "login.example");
  EXPECT_EQ(conf.cloudApiHost, TGlobalConf::kDefaultCloudApiHost);
  EXPECT_EQ(conf.caFile, "/etc/ca.pem");
}

TEST(GlobalConf, SettingsFile) {
  murvik::test::TempDir dir;
  TGlobalConf conf;
  // A file that does not exist is not an error and leaves the defaults.
  EXPECT_TRUE(conf.Load(dir.File("MURVIK3.INI")));
  EXPECT_EQ(conf.MTU, 1400);

  std::ofstream(dir.File("bom.INI"), std::ios::binary) << "\xEF\xBB\xBFMTU=600\r\n";
  EXPECT_TRUE(conf.Load(dir.File("bom.INI")));
  EXPECT_EQ(conf.MTU, 600);

  // The literal is split so no \0 runs into a following digit as an octal escape; the length 16
  // (two-byte mark plus seven two-byte characters) is given because the text holds NUL bytes.
  std::ofstream(dir.File("utf16.INI"), std::ios::binary) << std::string(
      "\xFF\xFEM\0T\0U\0=\0"
      "5\0"
      "0\0"
      "0\0",
      16);
  EXPECT_TRUE(conf.Load(dir.File("utf16.INI")));
  EXPECT_EQ(conf.MTU, 500);
}

// A settings file that cannot be what it claims keeps the defaults and says why, even when it
// starts with a usable line.
TEST(GlobalConf, UnusableSettingsFileKeepsTheDefaults) {
  murvik::test::TempDir dir;
  std::filesystem::create_directory(dir.File("folder.INI"));
  {
    std::ofstream big(dir.File("big.INI"), std::ios::binary);
    big << "MTU=600\r\n";
  }
  // 2u << 20 is 2,097,152 bytes; the first line stays and the rest is zero bytes.
  std::filesystem::resize_file(dir.File("big.INI"), 2u << 20);
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"folder.INI", "not a regular file"},
      {"big.INI", "more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TGlobalConf conf;
    // A value other than the default shows that a failed load resets it rather than leaving it.
    conf.MTU = 700;
    std::string error;
    EXPECT_FALSE(conf.Load(dir.File(c.file), &error));
    EXPECT_EQ(conf.MTU, 1400);
    EXPECT_NE(error.find(dir.File(c.file)), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}
