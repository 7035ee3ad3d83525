// The game thread's frames: time, the pending timed continuation, the input
// poll, the input pass over the layers, the hot keys, the sound and layer
// steps, and the drawing with the thumbnail service.
//
// GameLoop works through small interfaces (the script machine, the device,
// the sound steps, the clock, the input source) so that tests drive it frame
// by frame with fakes; game.cpp connects the real ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fs/file_id.h"
#include "render/layer.h"
#include "script/game_context.h"
#include "script/input_state.h"
#include "script/save_jobs.h"
#include "shell/input_poll.h"

namespace tovrik {

// What the game needs of the script machine.
class ScriptMachinePort {
 public:
  virtual ~ScriptMachinePort() = default;
  // Starts the machine on the start-up script: 0, 3 when it cannot be
  // loaded, 1 when its thread cannot be started.
  virtual uint32_t Start() = 0;
  virtual void Stop() = 0;
  // Holds no object's mutex when called.
  virtual void EndWait(uint32_t key) = 0;
  virtual bool IsCurrentScenario(const CFileID& file) = 0;
  // Calls a system script on top of the running one, at the label when
  // given; false when it cannot be loaded (the machine has shown its box).
  virtual bool CallScenarioFile(const CFileID& file, std::optional<std::u16string_view> label) = 0;
};

// The drawing calls of a frame. Called on the game thread only.
class FrameDevice {
 public:
  virtual ~FrameDevice() = default;
  // At the start of every frame; false while the device cannot draw.
  virtual bool BeginFrame() = 0;
  // The back buffer cleared to opaque black, the 2D render states, the
  // viewport, view and projection.
  virtual void BeginScene() = 0;
  // Ends the scene and presents; a lost device is handed to the window
  // thread, which tries to restore it.
  virtual void EndSceneAndPresent() = 0;
  // A render target of that size, cleared, with the same states and a view
  // and projection for its size; false when it cannot be made.
  virtual bool BeginTarget(int32_t width, int32_t height) = 0;
  // Reads the target back as blue, green, red bytes, rows top to bottom,
  // into bgr (width x height x 3 bytes) and draws to the back buffer again.
  virtual void EndTarget(std::vector<uint8_t>& bgr) = 0;
};

class SoundPort {
 public:
  virtual ~SoundPort() = default;
  virtual void SkipWaitedSounds() = 0;
  virtual void UpdateChannels(uint32_t elapsed, bool paused) = 0;
  virtual void PlaySystemSE(int32_t index) = 0;
};

class GameClock {
 public:
  virtual ~GameClock() = default;
  virtual uint32_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // Microseconds on the same clock, for pacing the frames.
  virtual uint64_t NowUs() { return uint64_t(Now()) * 1000; }
  // Waits until NowUs() reaches the deadline; with wake, until the event is
  // set if that comes first (true then). The default, for clocks without
  // microseconds, sleeps a millisecond when time is left.
  virtual bool WaitUntilUs(uint64_t deadlineUs, Event* wake) {
    (void)wake;
    if (deadlineUs > NowUs()) Sleep(1);
    return false;
  }
};

// The game's own calls the frames make.
class GameControl {
 public:
  virtual ~GameControl() = default;
  virtual void CheckDeviceOnResume(bool paused) = 0;
  virtual void RequestClose() = 0;
};

struct GameLoopDeps {
  GameContext& context;
  InputState& input;
  LayerStack& layers;
  ScriptMachinePort& script;
  FrameDevice& device;
  SoundPort& sound;
  GameClock& clock;
  InputSource& inputSource;
  CursorMapper& cursorMapper;
  GameControl& control;
  SaveJobSlot& saveJob;
  ThumbnailRequest& thumbnail;
};

struct GameLoopConfig {
  // The settings' wait-cancel switch: a click or OK ends a timed wait.
  bool waitCancel = false;
  // The display's refresh rate in Hz; 0 when unknown (60 then).
  int32_t refreshRate = 0;
  // The key table the poll walks (its end row included).
  std::vector<KeyBinding> keyRows = CurrentKeyBindings();
  // The effect layer's preparation of the frame's screen effect.
  std::function<void()> prepareScreenEffect;
};

// DrawLayersToTarget results.
inline constexpr int kTargetDrawn = 0;
inline constexpr int kTargetGivenUp = 1;  // the game is ending
inline constexpr int kTargetNotMade = 2;

// The fixed hot-key scripts.
inline constexpr char16_t kLoadScript[] = u"system\\save\\load.adb";
inline constexpr char16_t kSaveScript[] = u"system\\save\\save.adb";
inline constexpr char16_t kConfigScript[] = u"system\\config\\config.adb";
inline constexpr char16_t kQuickLoadScript[] = u"system\\save\\qload.adb";
inline constexpr char16_t kQuickSaveScript[] = u"system\\save\\qsave.adb";
inline constexpr char16_t kLogScript[] = u"system\\log\\log.adb";
inline constexpr char16_t kReplayReturnScript[] = u"system\\flashback\\return.adb";

inline constexpr uint32_t kMaxFrameDeltaMs = 100;

// The time from one frame to the next at a refresh rate (Hz); a rate that no
// display has counts as unknown, 60 Hz.
uint32_t FrameIntervalUs(int32_t refreshRate);

class GameLoop {
 public:
  GameLoop(const GameLoopDeps& deps, GameLoopConfig config);

  // The whole thread body: Start, frames until the quit request is raised
  // and no save or load job runs, Finish. Returns the exit code 0.
  uint32_t Run();
  // Seeds this thread's generator and takes the start time.
  void Start();
  bool KeepRunning() const;
  void RunFrame();
  // Leaving the loop: a pending thumbnail request is answered with grey.
  void Finish();

  // The frame's pieces.
  // The index drawing starts at (the topmost layer that is not see-through),
  // or -1 when nothing needs a redraw. Consumes the redraw request.
  int FindFirstDrawnLayer();
  // False when it gave up waiting for the busy counter.
  bool DrawFrame(int first);
  void HandleSystemKeys();
  // Calls a system script as the hot keys do: paused around the call, a
  // script already current not called again, a failed load closing the
  // game. Game thread.
  void CallSystemScript(const CFileID& file, std::optional<std::u16string_view> label = std::nullopt);
  // Draws the layers of the thumbnail range into a target of that size and
  // reads it into bgr; kTarget*.
  int DrawLayersToTarget(int32_t width, int32_t height, std::vector<uint8_t>& bgr);

  // The input pass's answer in the last frame.
  int LastInputResult() const { return lastInput_; }

  // Any thread: the display's refresh rate changed (a mode switch).
  void SetRefreshRate(int32_t hz) { frameIntervalUs_.store(FrameIntervalUs(hz)); }
  uint32_t FrameInterval() const { return frameIntervalUs_.load(); }

 private:
  void CountDownTimedContinuation(bool paused);
  void WaitForNextFrame(uint64_t frameStartUs, bool drawn);
  void ServeThumbnail();
  // Waits while the busy counter is raised, then takes the render mutex;
  // false (mutex not taken) when the game is ending instead.
  bool LockForDrawing();
  bool Quitting() const;

  GameLoopDeps d_;
  GameLoopConfig config_;
  int lastInput_ = 0;
  std::atomic<uint32_t> frameIntervalUs_;
  bool woken_ = false;  // the last wait was ended by a wake-up
};

}  // namespace tovrik
