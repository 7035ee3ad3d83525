// Streams and whole-sound buffers that decode nothing, for the channel and
// effect tests: they count what they are asked and play until told to end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "media/sound_buffer.h"
#include "media/sound_channel.h"
#include "media/sound_effect.h"
#include "script/opcodes.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/script_runs.h"
#include "support/temp_dir.h"

namespace tovrik::test {

// A name containing "missing" does not open.
inline bool Opens(const CFileID& f) { return f.Name().find(u"missing") == std::u16string::npos; }

class FakeStream : public SoundStream {
 public:
  int Open(const CFileID& f) override {
    ++opens;
    playing = false;
    return Opens(f) ? sound::kOk : sound::kCannotOpen;
  }
  void Unload() override { playing = false; }
  void Play(bool l) override {
    loop = l;
    if (!playing) ++starts;
    playing = true;
  }
  void Stop(bool now) override {
    if (now)
      playing = false;
    else
      loop = false;
  }
  bool IsPlaying() const override { return playing; }
  void SetVolumeLevel(uint8_t l) override { level = l; }
  uint8_t GetVolumeLevel() const override { return level; }
  uint32_t UpdatePosition() override { return played; }
  uint32_t BlockAlign() const override { return 4; }
  uint32_t SampleRate() const override { return 44100; }

  int opens = 0, starts = 0;
  bool playing = false, loop = false;
  std::atomic<uint8_t> level{255};
  uint32_t played = 0;
};

// Counts loads per file name across every clip it made.
struct ClipLog {
  std::map<std::u16string, int> loads;
  int Loads() const {
    int n = 0;
    for (auto& [k, v] : loads) n += v;
    return n;
  }
};

class FakeClip : public SoundClip {
 public:
  explicit FakeClip(ClipLog* log) : log_(log) {}
  int Load(const CFileID& f) override {
    if (log_) ++log_->loads[f.Name()];
    return Opens(f) ? sound::kOk : sound::kCannotOpen;
  }
  void Unload() override { playing = false; }
  void Play(bool l) override {
    loop = l;
    playing = true;
    ++plays;
  }
  void Stop(bool) override { playing = false; }
  bool IsPlaying() const override { return playing; }
  void SetVolumeLevel(uint8_t l) override { level = l; }

  std::atomic<bool> playing{false};
  bool loop = false;
  int plays = 0;
  uint8_t level = 255;

 private:
  ClipLog* log_;
};

// Each test: default variables, fake clips for new effects, an empty table
// and a machine that can wait.
class SoundStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    SetSoundClipFactory([this] { return std::make_unique<FakeClip>(&log); });
    g_ScenarioVM.Reset();
    AdbBuilder idle;
    idle.Command(op::kValClear);
    Run(idle);
  }
  // Loads the script as the running one, each under a new name (the current
  // script is not loaded again).
  void Run(const AdbBuilder& b) {
    ASSERT_TRUE(LoadFreshScript(g_ScenarioVM, dir, scripts_, b));
  }
  // Runs the script until it blocks or ends; true when it blocked.
  bool RunScript(const AdbBuilder& b) {
    Run(b);
    return RunUntilBlocked(g_ScenarioVM);
  }
  void TearDown() override {
    FreeAllSEs();
    SetSoundClipFactory(nullptr);
    g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
    g_ScenarioVM.Reset();
    FreeSystemVariables();
  }
  // A key the machine waits on; Released() tells whether it was ended.
  uint32_t Wait() { return g_ScenarioVM.BeginWait(); }
  static bool Released() { return !g_ScenarioVM.IsWaiting(); }
  static FakeClip& Clip(int slot) { return static_cast<FakeClip&>(g_SETable.slots[size_t(slot)]->Buffer()); }
  static CFileID Se(std::u16string_view name) { return CFileID(u"se", name); }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  ClipLog log;

 private:
  int scripts_ = 0;
};

}  // namespace tovrik::test
