// When a reader reads on past the first frame: the cost of a lone frame against a burst's.
#include "platform/read_ahead.h"

#include <gtest/gtest.h>

namespace murvik::platform {
namespace {

TEST(ReadAheadTest, ReadsOneFrameWhileTrafficIsSparseAndLooksAheadAgainUnderLoad) {
  ReadAhead r;
  EXPECT_EQ(r.Limit(64), 64) << "a fresh descriptor may hold a backlog";
  r.EndTurn(1, 64);  // the look ahead found nothing more
  for (int turn = 0; turn < 8; ++turn) {
    ASSERT_EQ(r.Limit(64), 1) << "turn " << turn;
    r.EndTurn(1, 1);
  }
  EXPECT_EQ(r.Limit(64), 64) << "a burst starting must be noticed";
  r.EndTurn(64, 64);
  EXPECT_EQ(r.Limit(64), 64) << "a turn cut at the limit is a burst";
  r.EndTurn(5, 64);
  EXPECT_EQ(r.Limit(64), 64);
  r.EndTurn(1, 64);
  EXPECT_EQ(r.Limit(64), 1) << "the burst ended";
}

TEST(ReadAheadTest, WakeUpsWithoutAFrameDoNotCountTowardsTheNextLook) {
  ReadAhead r;
  r.EndTurn(0, 64);
  for (int i = 0; i < 20; ++i) r.EndTurn(0, 1);
  EXPECT_EQ(r.Limit(64), 1);
  for (int i = 0; i < 8; ++i) r.EndTurn(1, 1);
  EXPECT_EQ(r.Limit(64), 64);
}

}  // namespace
}  // namespace murvik::platform
