// The game loop's real clock: the millisecond tick, and microsecond waits
// for pacing the frames.
#pragma once

#include "shell/game_loop.h"

namespace tovrik {

class TickClock : public GameClock {
 public:
  uint32_t Now() override;
  void Sleep(uint32_t ms) override;
  uint64_t NowUs() override;
  bool WaitUntilUs(uint64_t deadlineUs, Event* wake) override;
};

}  // namespace tovrik
