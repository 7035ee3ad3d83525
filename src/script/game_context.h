// The game thread's shared record: pause, quit and redraw requests, the
// render mutex, the busy counter with its not-busy event, the frame time and
// the pending timed continuation of the script.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace tovrik {

// The game is paused while any reason holds, so pausers that overlap
// cannot un-pause each other.
enum class PauseReason : int {
  kStartup,      // from the start until the window is shown
  kInactive,     // the window is not active
  kWindowChange, // a new window mode or size is being applied
  kErrorBox,     // an error box is open (counted: boxes may overlap)
  kSystemCall,   // a hot key or a button calls a system script (counted)
  kCount
};

struct GameContext {
  // Pause. SetPause holds or drops a state-like reason; Push/Pop count
  // reasons that may overlap.
  void SetPause(PauseReason r, bool on) { pause_[int(r)].store(on ? 1 : 0); }
  void PushPause(PauseReason r) { pause_[int(r)].fetch_add(1); }
  void PopPause(PauseReason r) {
    auto& c = pause_[int(r)];
    int v = c.load();
    while (v > 0 && !c.compare_exchange_weak(v, v - 1)) {
    }
  }
  bool IsPaused() const {
    for (const auto& c : pause_)
      if (c.load() != 0) return true;
    return false;
  }
  void ClearPause() {
    for (auto& c : pause_) c.store(0);
  }

  std::atomic<int32_t> quitRequest{0};
  std::atomic<int32_t> redrawRequest{0};
  RecursiveMutex renderMutex;

  // A game thread with nothing to draw waits for the next frame time; input
  // and the requests below end that wait early. A request raised on its own
  // is seen at the next frame time.
  Event frameWake{false, false};
  void WakeGameThread() { frameWake.Set(); }
  void RequestRedraw() {
    redrawRequest.fetch_add(1);
    frameWake.Set();
  }
  void RequestQuit() {
    quitRequest.fetch_add(1);
    frameWake.Set();
  }

  // Threads rebuilding screen content outside the game thread. The render
  // mutex is held only to begin or end between two draws; drawing waits
  // while the counter is raised. The event is set when the last one ends.
  std::atomic<int32_t> busyCount{0};
  Event notBusy{true, true};
  void BeginBusy() {
    CMutexLock l(renderMutex);
    busyCount.fetch_add(1);
    notBusy.Reset();
  }
  void EndBusy() {
    CMutexLock l(renderMutex);
    if (busyCount.fetch_sub(1) == 1) notBusy.Set();
  }

  std::atomic<uint32_t> frameDelta{0};  // ms of the current frame, at most 100
  uint32_t lastTime = 0;                // game thread only

  // Pending timed continuation: published countdown first, key last; the
  // game thread swaps the key to 0 before it ends the wait.
  std::atomic<uint32_t> timedKey{0};
  std::atomic<int32_t> countdown{0};
  void PublishTimedContinuation(uint32_t key, int32_t ms) {
    countdown.store(ms);
    timedKey.store(key);
  }

 private:
  std::atomic<int> pause_[int(PauseReason::kCount)]{};
};

extern GameContext g_GameContext;

}  // namespace tovrik
