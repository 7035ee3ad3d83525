#include "shell/game_loop.h"

#include <algorithm>

#include "platform/random.h"
#include "script/system_variables.h"

namespace tovrik {

uint32_t FrameIntervalUs(int32_t refreshRate) {
  constexpr int32_t kUnknown = 60, kLowest = 20, kHighest = 1000;
  const int32_t hz = refreshRate >= kLowest && refreshRate <= kHighest ? refreshRate : kUnknown;
  return uint32_t((1000000 + hz / 2) / hz);
}

GameLoop::GameLoop(const GameLoopDeps& deps, GameLoopConfig config)
    : d_(deps), config_(std::move(config)), frameIntervalUs_(FrameIntervalUs(config_.refreshRate)) {}

void GameLoop::Start() {
  const uint32_t now = d_.clock.Now();
  SeedRandom(now);
  d_.context.lastTime = now;
  d_.thumbnail.Open();
}

bool GameLoop::Quitting() const { return d_.context.quitRequest.load() != 0 && !d_.saveJob.Running(); }

bool GameLoop::KeepRunning() const { return !Quitting(); }

void GameLoop::Finish() { d_.thumbnail.Close(); }

uint32_t GameLoop::Run() {
  Start();
  while (KeepRunning()) RunFrame();
  Finish();
  return 0;
}

void GameLoop::CountDownTimedContinuation(bool paused) {
  GameContext& c = d_.context;
  uint32_t key = c.timedKey.load();
  if (key == 0 || paused) return;
  if (config_.waitCancel && (IsPressed(d_.input, button::kLeft) || IsPressed(d_.input, button::kOk)))
    c.countdown.store(0);
  const int32_t delta = int32_t(c.frameDelta.load());
  if (c.countdown.fetch_sub(delta) - delta > 0) return;
  // The key is taken before the wait ends, so a wait the script publishes
  // meanwhile is not lost and this one is ended once.
  if (c.timedKey.compare_exchange_strong(key, 0)) d_.script.EndWait(key);
}

void GameLoop::RunFrame() {
  GameContext& c = d_.context;
  const uint64_t frameStart = d_.clock.NowUs();
  const bool paused = c.IsPaused();
  const bool canDraw = d_.device.BeginFrame();

  const uint32_t now = d_.clock.Now();
  const uint32_t raw = now - c.lastTime;
  const uint32_t delta = std::min(raw, kMaxFrameDeltaMs);
  c.frameDelta.store(delta);
  g_SystemVariables[sysvar::PlayTime].fetch_add(int32_t(raw));
  c.lastTime = now;

  CountDownTimedContinuation(paused);

  PollInput(d_.input, delta, d_.inputSource, d_.cursorMapper, config_.keyRows);

  int r = kInputPassed;
  for (int32_t i = d_.layers.Count() - 1; i >= 0 && r == kInputPassed; --i)
    r = d_.layers.At(i)->Input(delta, paused);
  lastInput_ = r;

  if (r <= kInputTaken && !d_.saveJob.Running()) HandleSystemKeys();

  if (r == kInputPassed && !paused &&
      (IsPressed(d_.input, button::kLeft) || IsPressed(d_.input, button::kOk)))
    d_.sound.SkipWaitedSounds();

  d_.sound.UpdateChannels(delta, paused);

  for (int32_t i = 0; i < d_.layers.Count(); ++i) d_.layers.At(i)->Update(delta, paused);

  bool drawn = false;
  if (canDraw) {
    int s = FindFirstDrawnLayer();
    if (s >= 0) drawn = DrawFrame(s);
  }
  WaitForNextFrame(frameStart, drawn);
}

// Frames start one refresh interval apart (the delta each one counts is the
// time that really passed).
void GameLoop::WaitForNextFrame(uint64_t frameStartUs, bool drawn) {
  if (Quitting()) return;
  const uint32_t interval = frameIntervalUs_.load();
  const uint64_t next = frameStartUs + interval;
  if (drawn) {
    // The limiter, for presents that do not wait for vsync (refused, or a
    // driver that ignores it): without it the game would spin a core. It
    // holds a little under the interval, so it never holds back presents
    // that do wait, on a display slightly faster than the rate it reports.
    woken_ = false;
    d_.clock.WaitUntilUs(frameStartUs + uint64_t(interval) * 97 / 100, nullptr);
    return;
  }
  // Nothing drawn: input or a request ends the wait early, but not the wait
  // after an early frame, so a flood of input cannot spin either.
  woken_ = d_.clock.WaitUntilUs(next, woken_ ? nullptr : &d_.context.frameWake);
}

int GameLoop::FindFirstDrawnLayer() {
  const int32_t n = d_.layers.Count();
  int32_t s = 0;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (!d_.layers.At(i)->IsSeeThrough()) {
      s = i;
      break;
    }
  }
  bool needed = false;
  for (int32_t i = s; i < n; ++i) needed = d_.layers.At(i)->NeedsRedraw() || needed;
  const bool requested = d_.context.redrawRequest.exchange(0) != 0;
  return requested || needed ? s : -1;
}

bool GameLoop::LockForDrawing() {
  GameContext& c = d_.context;
  for (;;) {
    while (c.busyCount.load() > 0) {
      if (Quitting()) return false;
      // The shut-down sets the event to wake this wait while the counter may
      // still be raised; do not spin on it then.
      if (c.notBusy.Wait(100) && c.busyCount.load() > 0) d_.clock.Sleep(1);
    }
    c.renderMutex.lock();
    // A thread may have begun rebuilding between the check and the lock.
    if (c.busyCount.load() == 0) return true;
    c.renderMutex.unlock();
  }
}

bool GameLoop::DrawFrame(int first) {
  if (d_.thumbnail.Pending()) ServeThumbnail();
  if (!LockForDrawing()) return false;
  d_.device.BeginScene();
  if (config_.prepareScreenEffect) config_.prepareScreenEffect();
  for (int32_t i = std::max(first, 0); i < d_.layers.Count(); ++i) d_.layers.At(i)->Draw();
  d_.device.EndSceneAndPresent();
  d_.context.renderMutex.unlock();
  return true;
}

void GameLoop::ServeThumbnail() {
  int32_t w, h;
  if (!d_.thumbnail.Size(w, h)) return;
  std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3, ThumbnailRequest::kGrey);
  DrawLayersToTarget(w, h, bgr);
  d_.thumbnail.Complete(std::move(bgr));
}

int GameLoop::DrawLayersToTarget(int32_t width, int32_t height, std::vector<uint8_t>& bgr) {
  if (!LockForDrawing()) return kTargetGivenUp;
  if (!d_.device.BeginTarget(width, height)) {
    d_.context.renderMutex.unlock();
    return kTargetNotMade;
  }
  // No screen effect is prepared for this draw.
  const int32_t n = std::min(d_.layers.ThumbnailCount(), d_.layers.Count());
  for (int32_t i = 0; i < n; ++i) d_.layers.At(i)->Draw();
  d_.device.EndTarget(bgr);
  d_.context.renderMutex.unlock();
  return kTargetDrawn;
}

void GameLoop::CallSystemScript(const CFileID& file, std::optional<std::u16string_view> label) {
  d_.context.PushPause(PauseReason::kSystemCall);
  d_.control.CheckDeviceOnResume(true);
  // A script that is already the current one is not called again.
  if (!d_.script.IsCurrentScenario(file) && !d_.script.CallScenarioFile(file, label)) d_.control.RequestClose();
  d_.context.PopPause(PauseReason::kSystemCall);
  d_.control.CheckDeviceOnResume(false);
}

void GameLoop::HandleSystemKeys() {
  const InputState& in = d_.input;
  if (g_SystemVariables[sysvar::ShortCutKey].load() == 0) return;

  if (g_SystemVariables[sysvar::InFlashback].load() != 0) {
    if (IsReleased(in, button::kRight) || IsPressed(in, button::kCancel)) {
      CallSystemScript(CFileID(kReplayReturnScript));
      return;
    }
    const char16_t* file = IsPressed(in, button::kConfig) ? kConfigScript
                           : IsPressed(in, button::kLog)  ? kLogScript
                                                          : nullptr;
    if (!file) return;
    d_.sound.PlaySystemSE(0);
    CallSystemScript(CFileID(file));
    return;
  }

  if (IsReleased(in, button::kRight) || IsPressed(in, button::kMenu1) || IsPressed(in, button::kMenu2)) {
    d_.sound.PlaySystemSE(0);
    CallSystemScript(g_SystemVariables.GetFile(sysvar::MenuSnr));
    return;
  }
  static constexpr struct {
    int button;
    const char16_t* file;
  } kKeys[] = {
      {button::kLoad, kLoadScript},           {button::kSave, kSaveScript},
      {button::kConfig, kConfigScript},       {button::kQuickLoad, kQuickLoadScript},
      {button::kQuickSave, kQuickSaveScript}, {button::kLog, kLogScript},
  };
  for (const auto& k : kKeys) {
    if (!IsPressed(in, k.button)) continue;
    d_.sound.PlaySystemSE(0);
    CallSystemScript(CFileID(k.file));
    return;
  }
}

}  // namespace tovrik
