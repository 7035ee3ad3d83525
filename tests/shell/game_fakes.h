// Fakes of what the game loop drives, for its tests and benchmarks.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/game_loop.h"

namespace tovrik::test {

using Log = std::vector<std::string>;

class FakeScript : public ScriptMachinePort {
 public:
  std::vector<uint32_t> ended;
  std::vector<std::u16string> called;
  std::u16string current;
  bool callFails = false;
  // Runs inside CallScenarioFile, after the path is noted and before the result is returned, so a
  // test can act or look at state in the middle of a call.
  std::function<void()> duringCall;

  uint32_t Start() override { return 0; }
  void Stop() override {}
  void EndWait(uint32_t key) override { ended.push_back(key); }
  // An empty current means no scenario: it matches nothing, not even an empty file id.
  bool IsCurrentScenario(const CFileID& f) override { return !current.empty() && CFileID(current) == f; }
  bool CallScenarioFile(const CFileID& f, std::optional<std::u16string_view>) override {
    called.push_back(f.Path());
    if (duringCall) duringCall();
    return !callFails;
  }
};

class FakeDevice : public FrameDevice {
 public:
  bool ready = true;
  int scenes = 0, presents = 0;
  std::vector<std::pair<int32_t, int32_t>> targets;
  Log* log = nullptr;
  uint8_t fill = 0x11;

  // With ready false the frame is refused, while the scene and present counts show whether the
  // loop drew all the same.
  bool BeginFrame() override { return ready; }
  void BeginScene() override {
    ++scenes;
    if (log) log->push_back("scene");
  }
  void EndSceneAndPresent() override {
    ++presents;
    if (log) log->push_back("present");
  }
  bool BeginTarget(int32_t w, int32_t h) override {
    targets.push_back({w, h});
    if (log) log->push_back("target");
    return true;
  }
  void EndTarget(std::vector<uint8_t>& bgr) override {
    // A recognisable pattern that wraps at 256: with fill 0x11 the bytes run 0x11, 0x12 and so on,
    // and byte 239 is 0. The size of bgr is the caller's and stays as it is.
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t(fill + i);
    if (log) log->push_back("end target");
  }
};

class FakeSound : public SoundPort {
 public:
  int skips = 0;
  std::vector<int32_t> played;
  std::vector<std::pair<uint32_t, bool>> updates;
  void SkipWaitedSounds() override { ++skips; }
  void UpdateChannels(uint32_t elapsed, bool paused) override { updates.push_back({elapsed, paused}); }
  void PlaySystemSE(int32_t i) override { played.push_back(i); }
};

// Time moves only when a test moves it; waits are noted and end at once.
class FakeClock : public GameClock {
 public:
  struct Wait {
    uint64_t deadlineUs;
    bool wakeable;
  };
  // Atomic, so a test may move the time while another thread reads it.
  std::atomic<uint32_t> now{1000};
  int sleeps = 0;
  std::vector<Wait> waits;
  bool wokenEarly = false;  // what the next waits that can be woken answer
  uint32_t Now() override { return now.load(); }
  void Sleep(uint32_t) override { ++sleeps; }
  bool WaitUntilUs(uint64_t deadlineUs, Event* wake) override {
    waits.push_back({deadlineUs, wake != nullptr});
    // A wait without a wake event answers false even when wokenEarly is set.
    return wake && wokenEarly;
  }
};

// For benchmarks: every reading 16 ms on, sleeps over at once, so that a
// frame's figure is its work alone.
class BenchClock : public GameClock {
 public:
  uint32_t now = 0;
  // The step comes before the answer, so the first reading is 16, not 0.
  uint32_t Now() override { return now += 16; }
  void Sleep(uint32_t) override {}
};

class FakeSource : public InputSource {
 public:
  std::set<int32_t> down;
  bool ReceivesInput() override { return true; }
  bool IsKeyDown(int32_t k) override { return down.count(k) != 0; }
  void CursorPixels(float& x, float& y) override {
    // The centre of a 1280x720 picture. FakeMapper turns it into about 0.889 and 0.5, half its
    // PictureWidth and half its height of 1.
    x = 640;
    y = 360;
  }
  int32_t TakeWheel() override { return 0; }
};

class FakeMapper : public CursorMapper {
 public:
  void ToScreenUnits(float px, float py, float& x, float& y) override {
    x = px / 720;
    y = py / 720;
  }
  float PictureWidth() override { return 1280.0f / 720.0f; }
};

class FakeControl : public GameControl {
 public:
  std::vector<bool> checks;
  int closes = 0;
  std::vector<bool> pausedAtCheck;
  GameContext* context = nullptr;
  void CheckDeviceOnResume(bool paused) override {
    checks.push_back(paused);
    // The pause state is read at the moment of the check, so a test can compare it with the
    // argument. context must be set before the first call, as it is used without a test for null.
    pausedAtCheck.push_back(context->IsPaused());
  }
  void RequestClose() override { ++closes; }
};

}  // namespace tovrik::test
