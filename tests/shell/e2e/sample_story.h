// The sample game's story as the end-to-end tests see it and play it: the
// message window's line, the save and load screens, and a fixture that
// starts the story from the title and plays it with keys and clicks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/e2e/sample_title.h"
#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {

// window.scn: the panel behind the name and the text.
inline constexpr uint32_t kWindowPanel = 0x101830;
// slots.scn and its pictures (sample/tools/draw_window.cpp): the background
// and the heading's band, the first slot and 戻る.
inline constexpr uint32_t kSlotsBack = 0x14203A, kSlotsBand = 0x22335A;
inline constexpr int kSlot0X = 330, kSlot0Y = 190;
inline constexpr int kSlotsBackX = 1170, kSlotsBackY = 688;

// The white pixels (the engine's lettering) in the rectangle.
size_t Lettering(const Screenshot& s, int x0, int y0, int x1, int y1);

// Two shots of the story that show the same: the text area's lettering in
// the same places (a line restored from a save is drawn in the read
// colour), everything else in the same colours; the girl's eyes blink and
// are left out.
bool SameScene(const Screenshot& a, const Screenshot& b);

// The sample game at its title, then its story; derived fixtures call
// StartInStory in SetUp and drive the story with the helpers below.
class SampleInStory : public SampleAtTitle {
 protected:
  // Skips without an X server; fails unless the story's first line shows.
  void StartInStory(const std::string& sampleGame);
  // スタート, then the narrator's line typed out in the window, with the
  // pointer off every button.
  void StartStory();
  // Until two shots a moment apart show the same (the typing has ended).
  bool WaitStill();
  // Once the screen stands still, with the pointer off the buttons (a
  // focused button pulses), a click: a screen that fades takes no clicks.
  bool ClickWhenStill(int x, int y);
  // A while after a click, so that the frame that sees the button released
  // still finds the pointer on it.
  void AwayFromButtons();
  bool WindowShown() const;
  // A speaker's name and a line in the window, in either colour.
  bool LineShown() const;
  // The save or load screen with its heading.
  bool SlotsShown() const;
  // The first slot's date in white above its texts.
  bool FirstSlotDated() const;
  // The story finished by keys (it goes on from where it was), then the
  // game ended from the title.
  void FinishAndQuit();
};

}  // namespace tovrik::test
