// The sample game's title as the end-to-end tests see it and play it: its
// pictures (drawn by sample/tools/draw_title.cpp), its buttons and the
// question 終了 asks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/e2e/tovrik_process.h"
#include "shell/e2e/xwd.h"

namespace tovrik::test {

// The buttons' centres in the 1280 x 720 window (title.scn).
inline constexpr int kTitleStartX = 640, kTitleStartY = 436;      // スタート
inline constexpr int kTitleQuitX = 640, kTitleQuitY = 536;        // 終了
inline constexpr int kTitleGalleryX = 470, kTitleGalleryY = 636;  // ギャラリー
inline constexpr int kTitleConfigX = 810, kTitleConfigY = 636;    // コンフィグ
// The question's buttons (title/ask.scn, on the dialog layer).
inline constexpr int kAskYesX = 540, kAskYesY = 428;  // はい
inline constexpr int kAskNoX = 740, kAskNoY = 428;    // いいえ

// The evening sky in the top-left corner and the game's name in white above
// the buttons.
bool ShowsSampleTitle(const std::optional<Screenshot>& s);

// The cursor moved onto the point, then a click, each apart from the
// others so that the game's polls see them one by one.
bool ClickAt(TovrikProcess& p, unsigned long w, int x, int y);

// The question "ゲームを終了しますか？" in white on its frame, fully shown.
bool ShowsQuitQuestion(const std::optional<Screenshot>& s);
// From the title: 終了, then はい once the question shows.
bool QuitSampleGame(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);

// From the title: スタート, then the story played to its end by keys until
// the title shows again; false when that does not happen within the time or
// the game ends.
bool PlaySampleStoryToTitle(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);
// The story, once started, played on by keys until the title is back:
// Return advances the lines and takes the first choice, the wheel turned
// towards the player closes the backlog.
bool FinishSampleStory(const VirtualDisplay& d, TovrikProcess& p, unsigned long w, uint32_t timeoutMs);

// The sample game started without a sound device and waiting at its title
// (after the logo's movie); derived fixtures call StartAtTitle in SetUp.
class SampleAtTitle : public testing::Test {
 protected:
  // Generous: a loaded machine running every end-to-end test at once can be
  // slow to start one more game; the waits end as soon as the screen shows.
  static constexpr uint32_t kStartMs = 60000;
  // Skips without an X server; fails unless the title shows.
  void StartAtTitle(const std::string& sampleGame);
  // Starts the game again on the same copy (after it ended): what it saved
  // is there.
  void LaunchAtTitle();
  // A screenshot of the whole window into shot.
  bool Capture();
  // Until the title shows (false when the game ends first or the time is up).
  bool WaitForTitle();
  // Until the condition holds for a fresh shot (false when the game ends
  // first or the time is up).
  template <typename F>
  bool WaitFor(F f) {
    return WaitUntil([&] { return (Capture() && f()) || !p->Running(); }, kStartMs) && p->Running();
  }
  // A key held across a few frames: the game reads the keys' state. False
  // when xdotool fails.
  bool Key(const char* key);
  // The game ends in time with status 0 and no error written.
  void EndsCleanly();

  VirtualDisplay display{1920, 1080};
  GameFolder game;
  std::optional<TovrikProcess> p;
  unsigned long w = 0;
  std::optional<Screenshot> shot;
};

}  // namespace tovrik::test
