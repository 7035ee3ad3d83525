// Engine-wide services other threads use to end the game: the pending fatal
// error, and requests posted to the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tovrik {

// The error that ended the game during play; its box is shown after the
// window loop. id 0 = none.
struct FatalErrorRecord {
  uint32_t id = 0;
  uint32_t code = 0;
};
void SetFatalError(uint32_t id, uint32_t code);
FatalErrorRecord GetFatalError();
void ClearFatalError();

// Requests for the window thread. Posting is thread-safe and never blocks;
// the shell drains the queue from its loop (and installs a wake-up).
enum class AppEvent { kClose, kDestroy, kMovieEvent, kRaise };
void PostAppEvent(AppEvent e);
// Takes every pending event in posting order.
bool TakeAppEvent(AppEvent& out);
// Called after each post (from the posting thread), e.g. to wake the loop.
void SetAppEventWakeup(std::function<void()> wake);
// Drops pending events (start of a run, tests).
void ClearAppEvents();

}  // namespace tovrik
