// Calls that must run on the window thread and be waited for (mode
// switches, resizes). A call from the window thread itself runs inline;
// every blocking wait of the window thread serves pending calls, so a thread
// waiting here never deadlocks with a window thread that waits for it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sync.h"

namespace tovrik {

// The calling thread becomes the window thread and calls are served from
// now on.
void BindWindowThread();
bool IsWindowThread();

// Runs fn on the window thread and returns when it has run. False (fn not
// run) when no window thread serves calls, or it stopped serving before
// reaching this one.
bool RunOnWindowThread(const std::function<void()>& fn);

// Window thread: runs every pending call.
void ServeWindowCalls();
// Window thread: waits until done() is true, serving calls meanwhile.
// done is checked at least every few milliseconds.
void WaitServingWindowCalls(const std::function<bool()>& done);
// Window thread: joins a thread, serving calls while it runs.
void JoinServingWindowCalls(Thread& thread);

// Called from the posting thread after each call is queued (wakes the loop).
void SetWindowCallWakeup(std::function<void()> wake);

// The window thread stops serving: pending and later calls return false.
void CloseWindowCalls();

// The window-mode switch, served by the shell on the window thread:
// fullScreenFirst tries full screen then windowed, otherwise windowed then
// full screen. Does nothing before the shell installs its handler.
void SetWindowModeHandler(std::function<void(bool fullScreenFirst)> handler);
// For the screen-mode button: waits until the switch was handled.
void SwitchWindowMode(bool fullScreenFirst);
// The apply step of the system variable WindowMode: 0 full screen, any other
// value windowed.
inline void ApplyWindowModeValue(int32_t value) { SwitchWindowMode(value == 0); }

}  // namespace tovrik
