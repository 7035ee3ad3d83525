// The sample game's title as the end-to-end tests see it and play it: its
// pictures (drawn by sample/tools/draw_title.cpp) and its two buttons.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {

// The buttons' centres in the 1280 x 720 window (title.scn).
inline constexpr int kTitleStartX = 640, kTitleStartY = 436;  // スタート
inline constexpr int kTitleQuitX = 640, kTitleQuitY = 536;    // 終了

// The evening sky in the top-left corner and the game's name in white above
// the buttons.
bool ShowsSampleTitle(const std::optional<Screenshot>& s);

// The cursor moved onto the point, then a click, each apart from the
// others so that the game's polls see them one by one.
bool ClickAt(TovrikProcess& p, unsigned long w, int x, int y);

// From the title: スタート, then the story played to its end by keys until
// the title shows again; false when that does not happen within the time or
// the game ends.
bool PlaySampleStoryToTitle(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);
// The story, once started, played on by keys until the title is back:
// Return advances the lines and takes the first choice, the wheel turned
// towards the player closes the backlog.
bool FinishSampleStory(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);

}  // namespace tovrik::test
