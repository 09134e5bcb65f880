#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>

#include "support/recorded_boxes.h"

using namespace murvik;

namespace {

TEST(MessageBoxes, CaptionsKindsAndAnswers) {
  {
    test::RecordMessages yes(true);
    ShowError("e");
    ShowInfo("i");
    SetApplicationTitle("标题");
    ShowInfo("j");
    SetApplicationTitle("MURVIK3");
    EXPECT_TRUE(AskYesNo("q"));
    auto got = yes.Messages();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, MessageKind::Error);
    EXPECT_EQ(got[0].caption, "错误");
    EXPECT_EQ(got[1].kind, MessageKind::Info);
    EXPECT_EQ(got[1].caption, "MURVIK3");
    EXPECT_EQ(got[2].caption, "标题");
    EXPECT_EQ(got[3].kind, MessageKind::Question);
    EXPECT_EQ(got[3].caption, "询问");
    EXPECT_EQ(got[3].text, "q");
  }
  test::RecordMessages no(false);
  EXPECT_FALSE(AskYesNo("q"));
}

TEST(MessageBoxes, DefaultHandlerWritesToStderrAndAnswersNo) {
  SetMessageHandler(nullptr);
  testing::internal::CaptureStderr();
  bool answer = AskYesNo("继续？");
  ShowError("CreateProcess error:2");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer);
  EXPECT_EQ(err, "询问: 继续？\n错误: CreateProcess error:2\n");
}

}  // namespace
