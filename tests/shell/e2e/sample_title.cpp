/*
 * Starts the sample game, recognises its title and quit question by pixels, and plays it with
 * xdotool. StartAtTitle copies the game once, and LaunchAtTitle can then be repeated on that copy.
 * The free functions take their own screenshots, while the fixture keeps its latest one in shot
 * for the test's checks. Waits also stop when the game ends, so a crash does not use up the whole
 * time limit.
 */
#include "shell/e2e/sample_title.h"

#include <cstdint>
#include <string>

namespace tovrik::test {

bool ShowsSampleTitle(const std::optional<Screenshot>& s) {
  // The size check also keeps the fixed coordinates below inside the picture.
  if (!s || s->width != 1280 || s->height != 720) return false;
  const uint32_t sky = s->At(20, 20);
  size_t white = 0;
  for (int y = 160; y < 240; ++y)
    for (int x = 360; x < 920; ++x) white += s->At(x, y) == 0xFFFFFF;
  return NearColour(sky, 0x23305C, 16) && white > 300;
}

bool ClickAt(TovrikProcess& p, unsigned long w, int x, int y) {
  // One xdotool run performs the whole chain, with pauses so that the move, the press and the
  // release fall into different polls.
  return p.Xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y), "sleep",
                    "0.3", "mousedown", "1", "sleep", "0.3", "mouseup", "1"});
}

bool ShowsQuitQuestion(const std::optional<Screenshot>& s) {
  if (!s || s->width != 1280 || s->height != 720) return false;
  size_t white = 0;
  for (int y = 290; y < 330; ++y)
    for (int x = 420; x < 860; ++x) white += s->At(x, y) == 0xFFFFFF;
  return white > 200;
}

bool QuitSampleGame(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs) {
  return ClickAt(p, w, kTitleQuitX, kTitleQuitY) &&
         WaitUntil([&] { return ShowsQuitQuestion(CaptureWindow(d.Name(), w)) || !p.Running(); },
                   timeoutMs) &&
         p.Running() && ClickAt(p, w, kAskYesX, kAskYesY);
}

void SampleAtTitle::StartAtTitle(const std::string& sampleGame) {
  if (!display.Ok()) GTEST_SKIP() << "no X server (install Xvfb)";
  CopyGame(sampleGame, game);
  LaunchAtTitle();
}

void SampleAtTitle::LaunchAtTitle() {
  p.reset();
  p.emplace(display, game, std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "no-such-driver"}});
  std::optional<unsigned long> id = p->WaitForWindow(kStartMs);
  ASSERT_TRUE(id.has_value()) << (p->Running() ? "no window yet; the game still runs\n" : "the game ended\n")
                               << p->StdErr();
  w = *id;
  // The result is not needed: the checks below tell a missing screenshot tool from a wrong
  // picture.
  WaitForTitle();
  ASSERT_TRUE(shot.has_value()) << "xwd (x11-apps) is needed";
  ASSERT_TRUE(ShowsSampleTitle(shot)) << p->StdErr();
}

bool SampleAtTitle::WaitForTitle() {
  return WaitUntil([&] { return (Capture() && ShowsSampleTitle(shot)) || !p->Running(); }, kStartMs) &&
         ShowsSampleTitle(shot);
}

bool SampleAtTitle::Capture() {
  shot = CaptureWindow(display.Name(), w);
  return shot && shot->width == 1280 && shot->height == 720;
}

bool SampleAtTitle::Key(const char* key) {
  return p->Xdotool({"keydown", "--window", std::to_string(w), key, "sleep", "0.2", "keyup", "--window",
                     std::to_string(w), key, "sleep", "0.2"});
}

void SampleAtTitle::EndsCleanly() {
  // WaitExit kills a game that overstays and returns false, so the status is read only after a
  // normal end.
  ASSERT_TRUE(p->WaitExit(kStartMs)) << p->StdErr();
  EXPECT_EQ(p->ExitStatus(), 0) << p->StdErr();
  EXPECT_EQ(p->StdErr().find("ErrorCode"), std::string::npos) << p->StdErr();
}

bool PlaySampleStoryToTitle(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs) {
  auto title = [&] { return ShowsSampleTitle(CaptureWindow(d.Name(), w)); };
  if (!ClickAt(p, w, kTitleStartX, kTitleStartY)) return false;
  // The title must be gone first; otherwise FinishSampleStory would find it still showing and
  // report success at once.
  if (!WaitUntil([&] { return !title() || !p.Running(); }, timeoutMs) || !p.Running()) return false;
  return FinishSampleStory(d, p, w, timeoutMs);
}

bool FinishSampleStory(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs) {
  auto title = [&] { return ShowsSampleTitle(CaptureWindow(d.Name(), w)); };
  // The pointer off the title's buttons: a Return that reaches the title
  // while it fades in must not find スタート focused.
  p.Xdotool({"mousemove", "--window", std::to_string(w), "640", "100"});
  // A key only while the story shows, so that none reaches the title.
  return WaitUntil(
             [&] {
               if (!p.Running() || title()) return true;
               // Held across a few frames: the game reads the keys' state.
               p.Xdotool({"keydown", "--window", std::to_string(w), "Return", "sleep", "0.2", "keyup", "--window",
                          std::to_string(w), "Return", "sleep", "0.3"});
               // Checked again because Return may have ended the story, and the wheel must not
               // reach the title either.
               if (!p.Running() || title()) return true;
               p.Xdotool({"click", "--window", std::to_string(w), "5", "sleep", "0.3"});
               return false;
             },
             timeoutMs) &&
         p.Running();
}

}  // namespace tovrik::test
