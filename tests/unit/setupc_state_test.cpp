#include "devices/setupc_state.h"

#include <gtest/gtest.h>

#include <string>

namespace murvik::driver {
namespace {

const std::string kZeros(60, '0');

TEST(PairState, RecordsOfTheEarlierLayoutTakeTheirMarksFromTheirPairs) {
  // Bits 1 and 9 marked COM1 and COM9 then; now bits 0 and 8 do.
  auto state = StateFromJson(R"({"ComDB": "0202)" + kZeros + R"(", "pairs": [{"index": 0, "com": 1},
                                {"index": 1, "com": 9}]})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->comDb[0], 0x01);
  EXPECT_EQ(state->comDb[1], 0x01);
  EXPECT_EQ(state->FreeCom(), 2);

  auto again = StateFromJson(StateToJson(*state));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->comDb, state->comDb);
  EXPECT_FALSE(StateFromJson(R"({"version": 3, "ComDB": "00)" + kZeros + R"(", "pairs": []})"));
}

TEST(PairState, ANumberHeldByARecordedPairStaysTakenWhenItsMarkIsCleared) {
  PairState state;
  state.pairs.push_back({0, 1, {}});
  state.SetCom(1, true);
  state.SetCom(2, true);
  state.SetCom(1, false);  // released by hand while the pair lives
  EXPECT_TRUE(state.ComTaken(1));
  EXPECT_EQ(state.FreeCom(), 3);
  EXPECT_EQ(state.comDb[0], 0x02);  // COM2 is bit 1
}

}  // namespace
}  // namespace murvik::driver
