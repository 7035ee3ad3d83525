// The sample game's title as the end-to-end tests see it and play it: its
// pictures (drawn by sample/tools/draw_title.cpp) and its buttons.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {

// The buttons' centres in the 1280 x 720 window (title.scn).
inline constexpr int kTitleStartX = 640, kTitleStartY = 436;  // スタート
inline constexpr int kTitleQuitX = 640, kTitleQuitY = 536;    // 終了
inline constexpr int kTitleGalleryX = 470, kTitleGalleryY = 636;  // ギャラリー

// The evening sky in the top-left corner and the game's name in white above
// the buttons.
bool ShowsSampleTitle(const std::optional<Screenshot>& s);

// The cursor moved onto the point, then a click, each apart from the
// others so that the game's polls see them one by one.
bool ClickAt(TovrikProcess& p, unsigned long w, int x, int y);

// From the title: スタート, then the story played to its end by keys (Return
// whenever it waits for the player) until the title shows again; false when
// that does not happen within the time or the game ends.
bool PlaySampleStoryToTitle(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);

}  // namespace tovrik::test
