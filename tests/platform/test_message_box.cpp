/*
 * Checks message boxes, the fatal-error record and the application-event queue with nobody at the
 * screen. The first and last tests keep a test::BoxCapture in scope while they make their calls,
 * then read the recorded boxes back from it. The non-interactive test has no capture and gets its
 * answer through an environment variable. The error record and the event queue outlive a test, so
 * the Services test clears them before using them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/message_box.h"
#include "platform/services.h"
#include "support/box_capture.h"

namespace tovrik {
namespace {

TEST(MessageBox, EchoedToStandardErrorWithCaptionPerLine) {
  testing::internal::CaptureStderr();
  {
    test::BoxCapture capture;
    MessageBoxRequest r;
    r.caption = u"ゲーム";
    r.text = u"一行目\n2nd\nErrorCode 00000001";
    EXPECT_EQ(ShowMessageBox(r), MsgBoxResult::kOk);
    ASSERT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.Texts()[0], "一行目\n2nd\nErrorCode 00000001");
  }
  std::string err = testing::internal::GetCapturedStderr();
  // The caption is put before each of the three lines, and the last line ends in a newline
  // although the text had none.
  EXPECT_EQ(err, "ゲーム: 一行目\nゲーム: 2nd\nゲーム: ErrorCode 00000001\n");
}

TEST(MessageBox, NonInteractiveTakesDefaultFromAnyThread) {
  setenv("TOVRIK_NONINTERACTIVE", "1", 1);
  ASSERT_TRUE(IsNonInteractive());
  // Starts as the other answer, so kNo at the end can only come from the call.
  MsgBoxResult got = MsgBoxResult::kOk;
  std::thread t([&] {
    MessageBoxRequest r;
    r.caption = u"c";
    r.text = u"question";
    r.buttons = MsgBoxButtons::kYesNo;
    r.defaultAnswer = MsgBoxResult::kNo;
    got = ShowMessageBox(r);
  });
  t.join();
  EXPECT_EQ(got, MsgBoxResult::kNo);
}

TEST(Services, FatalErrorAndAppEvents) {
  ClearFatalError();
  EXPECT_EQ(GetFatalError().id, 0u);
  SetFatalError(30006, 0x03001101);
  EXPECT_EQ(GetFatalError().id, 30006u);
  EXPECT_EQ(GetFatalError().code, 0x03001101u);
  ClearFatalError();

  ClearAppEvents();
  int wakes = 0;
  SetAppEventWakeup([&] { ++wakes; });
  std::thread t([] { PostAppEvent(AppEvent::kClose); });
  // Joining before the next post fixes the queue order and keeps the two increments of wakes from
  // overlapping.
  t.join();
  PostAppEvent(AppEvent::kDestroy);
  AppEvent e;
  ASSERT_TRUE(TakeAppEvent(e));
  EXPECT_EQ(e, AppEvent::kClose);
  ASSERT_TRUE(TakeAppEvent(e));
  EXPECT_EQ(e, AppEvent::kDestroy);
  EXPECT_FALSE(TakeAppEvent(e));
  EXPECT_EQ(wakes, 2);
  // The wakeup refers to the local counter, so it is removed before the counter goes away.
  SetAppEventWakeup({});
}

}  // namespace
}  // namespace tovrik

#include "platform/error_box.h"

namespace tovrik {
namespace {

TEST(ErrorBox, FormatsAndPauses) {
  test::BoxCapture capture;
  int pauses = 0, resumes = 0, after = 0;
  SetErrorBoxHooks({[] { return std::u16string(u"Title"); }, [&] { ++pauses; }, [&] { ++resumes; },
                    [&] { ++after; }});
  ShowResourceErrorBox(30007, 1);
  ShowPausedErrorBox(u"シナリオファイルの読み込みに失敗しました。\nFileName : system\\foo.adb", 1);
  // The text is shown as it stands: a percent sign must not be taken as a format.
  ShowPausedMessageBox(u"100%s");
  SetErrorBoxHooks({});
  auto boxes = capture.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, u"Title");
  EXPECT_EQ(boxes[0].text, u"システム設定の読み込みに失敗しました。\nErrorCode 00000001");
  EXPECT_EQ(boxes[1].text,
            u"シナリオファイルの読み込みに失敗しました。\nFileName : system\\foo.adb\nErrorCode : 00000001");
  EXPECT_EQ(boxes[2].text, u"100%s");
  // Three boxes but two pauses, one for each ShowPaused call.
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(resumes, 2);
  EXPECT_EQ(after, 2);
}

}  // namespace
}  // namespace tovrik
