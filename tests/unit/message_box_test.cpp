#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/manual_loop.h"
#include "support/recorded_boxes.h"
#include "support/wait_for.h"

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

// With the program's loop installed, boxes appear on the loop thread only and never inside the
// code that raised them; a worker's question waits for the loop's answer, and gets No when the
// loop ends without asking it.
TEST(MessageBoxes, BoxesGoToTheLoopThread) {
  std::thread::id shownOn;
  std::vector<std::string> shown;
  SetMessageHandler([&](MessageKind kind, const std::string&, const std::string& text) {
    shownOn = std::this_thread::get_id();
    shown.push_back(text);
    if (text == "first") ShowError("raised by the handler");  // no lock held: no deadlock
    return kind == MessageKind::Question;
  });
  std::future<bool> unanswered;
  {
    std::future<bool> answer;  // made before the loop, so after a failed wait the loop's end answers it
    platform::ManualLoop loop;
    SetMessageLoop(&loop);
    ShowError("first");
    EXPECT_TRUE(shown.empty()) << "not inside the caller";
    std::thread([] { ShowInfo("from a worker"); }).join();
    answer = std::async(std::launch::async, [] { return AskYesNo("from a worker?"); });
    ASSERT_TRUE(loop.WaitForPosted(2000));
    ASSERT_TRUE(test::WaitFor(
        [&] {
          loop.RunPending();
          return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(answer.get());
    loop.RunPending();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], "first");
    EXPECT_EQ(shown[1], "from a worker");
    std::sort(shown.begin() + 2, shown.end());  // the worker's question may come before or after
    EXPECT_EQ(shown[2], "from a worker?");
    EXPECT_EQ(shown[3], "raised by the handler");
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_TRUE(AskYesNo("on the loop thread")) << "answered at once";

    unanswered = std::async(std::launch::async, [] { return AskYesNo("never asked"); });
    ASSERT_TRUE(loop.WaitForPosted(2000));
    SetMessageLoop(nullptr);
  }  // the loop ends with the question still queued
  EXPECT_FALSE(unanswered.get());
  SetMessageHandler(nullptr);
}

}  // namespace
