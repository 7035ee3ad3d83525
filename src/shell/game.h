// The game's start and end, the close request's steps and the device check
// around pauses: the game thread with its layers, driven from the window
// thread.
#pragma once

#include <cstdint>
#include <functional>

#include "shell/game_loop.h"

namespace tovrik {

// Start-up: redraw requested, game paused, the layer stack built and
// created, the close request's steps installed, the game thread and the
// script machine started. 0, 1 when the thread cannot be started, or the
// script machine's result.
uint32_t InitGame();
// Stops the script machine and the game thread and releases the layers.
// Safe to call twice. Window thread.
void ShutdownGame();
// Window thread, after a mode switch: the frames follow the display's
// refresh rate.
void UpdateRefreshRate();
// Called right after a pause reason changed. An un-pause that cannot
// restore the device ends the game with message 30002.
void CheckDeviceOnResume(bool paused);

// The shell's part of the close request (RequestClose in script/scenario_vm.h
// has put the machine in its closing state first): the system data is saved
// unless a save or load job runs, and the quit request is raised. The game
// thread then ends its loop once no job runs and ends the window.
void SaveSystemDataAndQuit();
// The same on given parts (tests). startSystemDataSave starts the job once
// the slot is taken; false when it cannot be started (the slot is then
// given back).
void SaveSystemDataAndQuitWith(SaveJobSlot& job, GameContext& context,
                               const std::function<bool()>& startSystemDataSave);

// The device check on given parts: restore runs the restoring (on the
// window thread); on failure the fatal error is recorded and the game ends.
void CheckDeviceOnResumeWith(bool paused, GameContext& context, const std::function<bool()>& restore);

}  // namespace tovrik
