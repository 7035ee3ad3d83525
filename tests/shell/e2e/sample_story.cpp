/*
 * Drives the sample game's story and judges its state from screenshots alone, by counting pixels
 * near known colours in fixed rectangles of the 1280 x 720 window. StartInStory brings the game to
 * the first line; from there the helpers wait until the picture stands still before they click.
 * The checks on what is shown read the latest shot, so a Capture or WaitFor has to come before
 * them.
 */
#include "shell/e2e/sample_story.h"

#include <chrono>
#include <string>
#include <thread>

namespace tovrik::test {

// The right and bottom edges are excluded, and the rectangle must lie inside the shot.
size_t Lettering(const Screenshot& s, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += NearColour(s.At(x, y), 0xFFFFFF, 40);
  return n;
}

bool SameScene(const Screenshot& a, const Screenshot& b) {
  if (a.width != b.width || a.height != b.height) return false;
  size_t differ = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x >= 430 && x < 530 && y >= 205 && y < 265) continue;
      const uint32_t p = a.At(x, y), q = b.At(x, y);
      const bool text = x >= 60 && x < 1100 && y >= 552 && y < 696;
      // In the text area only panel or not panel counts, so a line redrawn in another colour still
      // matches; elsewhere the colours themselves must agree.
      differ += text ? NearColour(p, kWindowPanel, 40) != NearColour(q, kWindowPanel, 40) : !NearColour(p, q, 8);
    }
  return differ < 200;
}

void SampleInStory::StartInStory(const std::string& sampleGame) {
  StartAtTitle(sampleGame);
  // A skip or fatal failure returns only from StartAtTitle, so it has to be checked here.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(StartStory());
}

void SampleInStory::StartStory() {
  ASSERT_TRUE(ClickAt(*p, w, kTitleStartX, kTitleStartY)) << "xdotool is needed";
  AwayFromButtons();
  ASSERT_TRUE(WaitFor([&] { return LineShown(); })) << p->StdErr();
  ASSERT_TRUE(WaitStill()) << p->StdErr();
}

bool SampleInStory::WaitStill() {
  return WaitFor([&] {
    // A copy, because Capture replaces shot.
    const Screenshot first = *shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Capture() && SameScene(first, *shot);
  });
}

bool SampleInStory::ClickWhenStill(int x, int y) {
  AwayFromButtons();
  return WaitStill() && ClickAt(*p, w, x, y);
}

void SampleInStory::AwayFromButtons() {
  p->Xdotool({"sleep", "0.5", "mousemove", "--window", std::to_string(w), "640", "100"});
}

bool SampleInStory::WindowShown() const { return NearColour(shot->At(900, 600), kWindowPanel, 8); }

bool SampleInStory::LineShown() const {
  size_t ink = 0;
  for (int y = 552; y < 696; ++y)
    for (int x = 60; x < 1100; ++x) ink += !NearColour(shot->At(x, y), kWindowPanel, 40);
  return WindowShown() && Lettering(*shot, 60, 506, 560, 552) > 40 && ink > 400;
}

bool SampleInStory::SlotsShown() const {
  return NearColour(shot->At(10, 400), kSlotsBack, 8) && NearColour(shot->At(10, 50), kSlotsBand, 8) &&
         Lettering(*shot, 340, 20, 940, 84) > 100;  // the heading
}

bool SampleInStory::FirstSlotDated() const { return Lettering(*shot, 90, 110, 450, 142) > 100; }

void SampleInStory::FinishAndQuit() {
  ASSERT_TRUE(FinishSampleStory(display, *p, w, kStartMs)) << p->StdErr();
  ASSERT_TRUE(QuitSampleGame(display, *p, w, kStartMs));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

}  // namespace tovrik::test
