// The pair tool with a damaged pair record: it must stop rather than start empty, and its repair
// must keep the damaged file and get the running pairs back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/serial_pair.h"
#include "support/run_program.h"
#include "support/serial_pair_fixture.h"

namespace murvik {
namespace {

using Result = test::ProgramResult;

// Runs setupc against the fixture's state folder, where pairs.json is the record each command
// reads first; the helpers locate, read and overwrite that one file.
class SetupcDamagedStateTest : public test::SerialPairFixture {
 protected:
  // Puts the words of args after the program's path, so "remove 0" becomes two arguments, and
  // returns exit status and output together.
  Result Run(const std::string& args) {
    std::vector<std::string> argv{test::kDriverFolder + "setupc"};
    for (auto& w : platform::SplitCommandLine(args)) argv.push_back(w);
    return test::RunProgram(argv, true);
  }
  std::string Record() const { return state_.File("pairs.json"); }
  // A file that cannot be read adds a failure and gives an empty string, so a missing .bad file
  // shows up as a mismatch in the caller.
  std::string Read(const std::string& path) const {
    std::string text;
    EXPECT_TRUE(platform::ReadFile(path, &text)) << path;
    return text;
  }
  // The ASSERT inside this void member ends only this call when the write fails.
  void Damage(const std::string& text) const {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomic(Record(), text, 0600, &error)) << error;
  }
};

// A 64-character ComDB text of '0's, so each damaged record below breaks only in the way its name
// says.
const std::string kZeroDb(64, '0');

// LIST lines of one pair, as the device manager parses them.
std::string Listed(int index, int com) {
  // For index 2 and COM 5 this gives "CNCA2 PortName=COM#,RealPortName=COM5" and "CNCB2
  // PortName=-", each indented by seven spaces and ended by a newline.
  const std::string n = std::to_string(index);
  return "       CNCA" + n + " PortName=COM#,RealPortName=COM" + std::to_string(com) + "\n       CNCB" + n +
         " PortName=-\n";
}

TEST_F(SetupcDamagedStateTest, EveryCommandStopsAndLeavesTheDamagedRecordAsItWas) {
  // Pair 0 on COM1 runs before any damage, so each "remove 0" has a real holder it could stop.
  ASSERT_EQ(Run("INSTALL PortName=COM# -").status, 0);
  const std::string pair = "{\"index\": 0, \"com\": 1, \"pins\": {}}";
  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"empty", ""},
      {"cut short", "{\n  \"ComDB\": \"02" + kZeroDb.substr(2) + "\",\n  \"pairs\": [\n    {\n      \"in"},
      {"not an object", "[" + pair + "]"},
      {"no pair list", "{\"ComDB\": \"" + kZeroDb + "\"}"},
      {"no bitmap", "{\"pairs\": [" + pair + "]}"},
      {"short bitmap", "{\"ComDB\": \"02\", \"pairs\": [" + pair + "]}"},
      {"com as text", "{\"ComDB\": \"" + kZeroDb + "\", \"pairs\": [{\"index\": 0, \"com\": \"1\"}]}"},
      {"com out of range", "{\"ComDB\": \"" + kZeroDb + "\", \"pairs\": [{\"index\": 0, \"com\": 300}]}"},
      {"negative index", "{\"ComDB\": \"" + kZeroDb + "\", \"pairs\": [{\"index\": -1, \"com\": 1}]}"},
      {"index twice", "{\"ComDB\": \"" + kZeroDb + "\", \"pairs\": [" + pair + ", {\"index\": 0, \"com\": 2}]}"},
      {"com twice", "{\"ComDB\": \"" + kZeroDb + "\", \"pairs\": [" + pair + ", {\"index\": 1, \"com\": 1}]}"},
  };
  const char* commands[] = {"LIST",     "INSTALL PortName=COM# -",          "INSTALL PortName=COM7 -",
                            "remove 0", "change CNCA0 cts=lopen,dsr=lopen", "hold 0"};
  for (const auto& d : damaged) {
    Damage(d.text);
    for (const char* command : commands) {
      Result r = Run(command);
      EXPECT_EQ(r.status, 1) << d.what << ": " << command << "\n" << r.out;
      EXPECT_NE(r.out.find(Record() + " is damaged"), std::string::npos) << d.what << ": " << command << "\n" << r.out;
      EXPECT_NE(r.out.find("setupc repair"), std::string::npos) << d.what << ": " << command << "\n" << r.out;
      // Eleven records times six commands make 66 runs, and after each the record must hold the
      // exact damaged text.
      EXPECT_EQ(Read(Record()), d.text) << d.what << ": " << command;
    }
  }
  // remove did not act on the pair it could not look up.
  EXPECT_TRUE(platform::PairHolderRunning(state_.Path(), 0));
  EXPECT_TRUE(platform::FileExists(Visible(1)));
}

TEST_F(SetupcDamagedStateTest, RepairKeepsTheDamagedFileAndRebuildsThePairsOfTheRunningHolders) {
  ASSERT_EQ(Run("INSTALL PortName=COM# -").status, 0);
  ASSERT_EQ(Run("INSTALL PortName=COM9 -").status, 0);
  const std::string sound = Read(Record());
  Result r = Run("repair");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(Record()), sound) << "a sound record is left alone";
  EXPECT_FALSE(platform::FileExists(Record() + ".bad"));

  const std::string both = Listed(0, 1) + Listed(1, 9);
  // The sound record cut in half: for 300 bytes, the first 150, which ends inside the JSON.
  const std::string first = sound.substr(0, sound.size() / 2);
  Damage(first);
  r = Run("repair");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read(Record() + ".bad"), first);
  r = Run("LIST");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, both);
  // The bitmap knows the rebuilt numbers again.
  EXPECT_EQ(Run("INSTALL PortName=COM9 -").status, 1);
  r = Run("INSTALL PortName=COM# -");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Listed(2, 2));

  // A second repair keeps the first damaged file too.
  const std::string second = "garbage";
  Damage(second);
  EXPECT_EQ(Run("repair").status, 0);
  EXPECT_EQ(Read(Record() + ".bad"), first);
  // The earlier .bad stays and the new damaged text gets the suffix .1.
  EXPECT_EQ(Read(Record() + ".bad.1"), second);
  const std::string three = both + Listed(2, 2);
  EXPECT_EQ(Run("LIST").out, three);

  // A deleted record comes back from the holders as well.
  ASSERT_EQ(std::remove(Record().c_str()), 0);
  EXPECT_EQ(Run("repair").status, 0);
  // A missing record has no text to keep, so no further .bad file appears.
  EXPECT_FALSE(platform::FileExists(Record() + ".bad.2"));
  EXPECT_EQ(Run("LIST").out, three);
  for (int com : {1, 2, 9}) EXPECT_TRUE(platform::FileExists(Visible(com))) << com;
}

}  // namespace
}  // namespace murvik
