/*
 * Builds the running game out of the engine's global subsystems, runs it on its own thread and
 * takes it apart again. Small adapters at the top let the game loop and the layers reach the
 * script machine, input, sound and window through interfaces. InitGame wires layers, hooks and
 * commands first, then starts the game thread and last the script machine; ShutdownGame stops the
 * script first, then the thread, and only then removes what they used. A close request or a lost
 * device raises the quit request in the shared game context, and the game thread posts the
 * window's end when its loop returns.
 */
#include "shell/game.h"

#include <memory>

#include "media/movie_layer.h"
#include "media/sound_channel.h"
#include "media/sound_hooks.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/window_thread.h"
#include "render/debug_layer.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "render/graphics_device.h"
#include "render/picture_commands.h"
#include "resources/strings.h"
#include "save/gallery.h"
#include "save/gallery_commands.h"
#include "save/save_load.h"
#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "screens/message_commands.h"
#include "screens/scn_layer.h"
#include "screens/screen_commands.h"
#include "screens/select_layer.h"
#include "screens/sys_mes_layer.h"
#include "script/input_state.h"
#include "script/read_marks.h"
#include "script/scenario_vm.h"
#include "script/script_targets.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "shell/gl_frame_device.h"
#include "shell/key_state.h"
#include "shell/music_time_link.h"
#include "shell/sound_steps.h"
#include "shell/startup_rules.h"
#include "shell/tick_clock.h"

namespace tovrik {

namespace {

class Machine : public ScriptMachinePort {
 public:
  uint32_t Start() override { return uint32_t(StartScenarioVM()); }
  void Stop() override { StopScenarioVM(); }
  void EndWait(uint32_t key) override { ResumeScript(key); }
  bool IsCurrentScenario(const CFileID& file) override { return g_ScenarioVM.IsCurrentScenario(file); }
  bool CallScenarioFile(const CFileID& file, std::optional<std::u16string_view> label) override {
    return g_ScenarioVM.CallScenarioFile(file, label);
  }
};

// The close request's system-data save, in the job slot already taken.
bool StartSystemDataSave() { return g_SaveLoad.LaunchJob(SaveJobKind::kSaveSystemData, 0); }

class WindowInputSource : public InputSource {
 public:
  bool ReceivesInput() override { return g_KeyState.ReceivesInput(); }
  bool IsKeyDown(int32_t virtualKey) override { return g_KeyState.IsDown(virtualKey); }
  void CursorPixels(float& x, float& y) override { g_KeyState.Cursor(x, y); }
  int32_t TakeWheel() override { return TakeWheelNotches(); }
};

class DeviceCursorMapper : public CursorMapper {
 public:
  void ToScreenUnits(float px, float py, float& x, float& y) override {
    g_GraphicsDevice.CursorToScreenUnits(px, py, x, y);
  }
  // The width in units of the screen's height: a 1280 by 720 screen gives about 1.78. The casts
  // come before the division, which would otherwise cut the result to 1.
  float PictureWidth() override {
    return float(g_GraphicsDevice.ScreenWidth()) / float(g_GraphicsDevice.ScreenHeight());
  }
};

class SoundSteps : public SoundPort {
 public:
  // The tovrik:: qualifier picks the free function; the bare name would find this method and call
  // itself without end.
  void SkipWaitedSounds() override { tovrik::SkipWaitedSounds(); }
  void UpdateChannels(uint32_t elapsed, bool paused) override { UpdateSoundChannels(elapsed, paused); }
  void PlaySystemSE(int32_t index) override { tovrik::PlaySystemSE(index); }
};

class OwnControl : public GameControl {
 public:
  void CheckDeviceOnResume(bool paused) override { tovrik::CheckDeviceOnResume(paused); }
  void RequestClose() override { tovrik::RequestClose(); }
};

// The voice channel as the message window and the backlog use it; the
// channel's mutex is taken inside the layer's.
class VoiceChannel : public IVoicePort {
 public:
  int32_t VoiceState() override { return g_Voice.State(); }
  // The channel's mutex is held over both the state check and the stop, so the voice cannot change
  // state in between. A voice that is neither playing nor fading is left alone.
  void FadeOutVoice(int32_t ms) override {
    CMutexLock l(g_Voice.Mutex());
    const int32_t s = g_Voice.State();
    if (s == channel::kPlaying || s == channel::kFading) g_Voice.Stop(ms);
  }
  // The current voice is cut at once, before the new file is opened, so a file that fails to open
  // leaves silence.
  void ReplayVoice(const CFileID& file) override {
    g_Voice.Stop(0);
    if (OpenVoice(file)) g_Voice.Play(false, 0, 100, 0);
  }
};

struct Game;
Game& TheGame();

// The window's buttons call system scripts as the hot keys do.
class WindowShell : public IWindowShellPort {
 public:
  // The body stands below Game, because it needs the complete type while Game itself holds a
  // WindowShell by value.
  void CallSystemScript(const CFileID& file, std::optional<std::u16string> label) override;
  void SwitchWindowMode(bool fullScreen) override { tovrik::SwitchWindowMode(fullScreen); }
};

// What one game owns. The loop is built over the other members and stays null until InitGame has
// come that far, so code that can run earlier or later must check it.
struct Game {
  Machine script;
  GlFrameDevice device{g_GraphicsDevice};
  SoundSteps sound;
  TickClock clock;
  WindowInputSource input;
  DeviceCursorMapper mapper;
  OwnControl control;
  std::unique_ptr<GameLoop> loop;
  Thread thread;
  // Copied from the thread once it has been joined.
  uint32_t exitCode = 0;
  CGameLayer basePicture;
  VoiceChannel voice;
  WindowShell windowShell;
};

// Made on the first call and kept to the end of the process, so pointers handed out to its
// members, such as the voice port, stay valid after ShutdownGame.
Game& TheGame() {
  static Game game;
  return game;
}

void WindowShell::CallSystemScript(const CFileID& file, std::optional<std::u16string> label) {
  if (GameLoop* loop = TheGame().loop.get())
    loop->CallSystemScript(file, label ? std::optional<std::u16string_view>(*label) : std::nullopt);
}

// The body of the game thread. The device's thread state is ended here, on the thread itself and
// after the last frame; only then is the window told to go, so the window does not end while
// frames are still drawn.
uint32_t GameThreadProc(GameLoop& loop) {
  uint32_t code = loop.Run();
  g_GraphicsDevice.EndThread();
  PostAppEvent(AppEvent::kDestroy);
  return code;
}

}  // namespace

// Returns 0 on success, the save system's error, 1 when the thread cannot start, or the script
// machine's start result. A failure undoes nothing here: the hooks and layers set so far stay
// until ShutdownGame.
uint32_t InitGame() {
  Game& g = TheGame();
  // These are set before the thread exists, so its first pass already finds a redraw wanted, the
  // start-up pause in force and no old quit request.
  g_GameContext.redrawRequest.store(1);
  g_GameContext.SetPause(PauseReason::kStartup, true);
  g_GameContext.quitRequest.store(0);

  LayerSlots slots;
  slots.movie = &g_MovieLayer;
  slots.effect = &g_EffectLayer;
  slots.debug = &g_DebugLayer;
  slots.messageWindow = &g_MesWndLayer;
  slots.choice = &g_SelectLayer;
  slots.backlog = &g_MesLogLayer;
  g_MesLog.Init(g_SystemSetting.backlogSize);
  SetVoicePort(&g.voice);
  SetWindowShellPort(&g.windowShell);
  SetMessageTarget(&g_MesWndLayer);
  SetChoiceTarget(&g_SelectLayer);
  SetFastForwardHook([] { return g_MesWndLayer.IsFastForward(); });
  SetMesLogVoiceHook([](const CFileID& voice) { SetMesLogVoiceFile(voice); });
  SetSystemVariableHook(SystemVariableHook::kMessageWindowOpacity, [](int) { g_MesWndLayer.ApplyWindowAlpha(); });
  for (size_t i = 0; i < g_ScnLayers.size(); ++i) slots.screens[i] = &g_ScnLayers[i];
  slots.systemDialog = &g_SysMesLayer;
  g.basePicture.SetOpaqueBase(true);
  slots.basePicture = &g.basePicture;
  slots.makePictureLayer = [] { return std::make_unique<CGameLayer>(); };
  g_Layers.Build(g_SystemSetting.layerCount, g_SystemSetting.debugWindow != 0, slots);
  g_Layers.CreateAll();
  RegisterPictureCommands();
  RegisterMessageCommands();
  // The read marks' list is made with its first record. A gallery whose
  // list cannot be read stays empty.
  g_CGMemorial.Load();
  g_SceneMemorial.Load();
  g_BGMMemorial.Load();
  memorial::InstallUnlockHooks(true);
  RegisterGalleryCommands();
  SetGalleryBitsSource(0, &g_CGMemorial);
  SetGalleryBitsSource(1, &g_SceneMemorial);
  SetGalleryBitsSource(2, &g_BGMMemorial);
  SetSlotTextHook([](std::u16string& name, std::u16string& text) { g_MesWndLayer.CopySlotTexts(name, text); });
  // Leaves before the loop and the thread are made, which is why ShutdownGame checks whether the
  // thread was started.
  if (const uint32_t saves = g_SaveLoad.Init()) return saves;
  RegisterSaveCommands();

  g_Input.Reset();
  GameLoopConfig config;
  config.waitCancel = g_SystemSetting.waitCancel != 0;
  config.refreshRate = MainWindowRefreshRate();
  config.keyRows = CurrentKeyBindings();
  config.prepareScreenEffect = [] { g_EffectLayer.PrepareScreenEffect(); };
  // The game thread applies a new back buffer only after the effect
  // layer's targets are gone.
  g_GraphicsDevice.SetReleaseTargetsHook([] { g_EffectLayer.ReleaseRenderTargets(); });
  GameLoopDeps deps{g_GameContext, g_Input, g_Layers, g.script,  g.device,  g.sound,
                    g.clock,       g.input, g.mapper, g.control, g_SaveJob, g_ThumbnailRequest};
  g.loop = std::make_unique<GameLoop>(deps, std::move(config));
  // The thread gets a plain pointer while Game keeps ownership, so the loop may be freed only when
  // no thread runs it.
  GameLoop* loop = g.loop.get();
  SetCloseRequestHook(SaveSystemDataAndQuit);
  // The screens' cursor and switch sounds are system sound effects.
  SetSystemSoundHook(PlaySystemSE);
  LinkMusicTime(g_BGM);
  RegisterScreenCommands();
  // Started after the hooks and commands above, since the new thread may use them at once.
  if (!g.thread.Start([loop] { return GameThreadProc(*loop); })) return 1;
  return g.script.Start();
}

// Also works after an InitGame that failed half way. The order matters: script, game thread, save
// job, then the hooks and layers they might still call.
void ShutdownGame() {
  Game& g = TheGame();
  // A script may be waiting for a call on the window thread, so that thread keeps serving calls
  // during the stop; blocking it here could leave both waiting for each other.
  RunServingWindowCalls([&g] { g.script.Stop(); });
  g_GameContext.RequestQuit();
  // Set after the quit request, so whoever wakes from this wait already finds the request.
  g_GameContext.notBusy.Set();
  // Skipped when no thread was started, and on the game thread itself, because a thread cannot
  // join itself.
  if (g.thread.Started() && !g.thread.IsCurrentThread()) {
    if (IsWindowThread())
      JoinServingWindowCalls(g.thread);
    else
      g.thread.Join();
    g.exitCode = g.thread.ExitCode();
  }
  // Waits for a running job first.
  g_SaveLoad.Release();
  UnregisterSaveCommands();
  ClearReadMarks();
  UnregisterGalleryCommands();
  memorial::InstallUnlockHooks(false);
  // Inside this loop g is the gallery's index and hides the Game reference. The sources are
  // detached before the galleries are cleared below.
  for (int g = 0; g < kGalleryCount; ++g) SetGalleryBitsSource(g, nullptr);
  SetSlotTextHook(nullptr);
  g_CGMemorial.Clear();
  g_SceneMemorial.Clear();
  g_BGMMemorial.Clear();
  // Nothing saves the system data once the game is gone.
  SetCloseRequestHook(nullptr);
  if (!g.thread.Started()) g.loop.reset();  // no thread runs it any more
  g_GraphicsDevice.SetReleaseTargetsHook(nullptr);
  // No layer's control shows the play time once the game is gone.
  UnlinkMusicTime();
  g_Layers.TearDown();
  UnregisterMessageCommands();
  SetSystemVariableHook(SystemVariableHook::kMessageWindowOpacity, nullptr);
  SetFastForwardHook(nullptr);
  SetMesLogVoiceHook(nullptr);
  SetMessageTarget(nullptr);
  SetChoiceTarget(nullptr);
  SetWindowShellPort(nullptr);
  SetVoicePort(nullptr);
  FreeMesLog();
  UnregisterScreenCommands();
  SetSystemSoundHook(nullptr);
}

// When a job already holds the slot, no second save is started; when the save fails to start, the
// slot is given back. A started save keeps the slot. The quit is requested in all three cases, so
// a failed save never blocks closing.
void SaveSystemDataAndQuitWith(SaveJobSlot& job, GameContext& context,
                               const std::function<bool()>& startSystemDataSave) {
  if (job.TryBegin() && !startSystemDataSave()) job.End();
  context.RequestQuit();
}

void SaveSystemDataAndQuit() { SaveSystemDataAndQuitWith(g_SaveJob, g_GameContext, StartSystemDataSave); }

// Does nothing on a pause and does not call restore then; on a resume it acts only when restore
// fails. The fatal error is recorded before the quit request and the posted event, so it is in
// place when either is acted on.
void CheckDeviceOnResumeWith(bool paused, GameContext& context, const std::function<bool()>& restore) {
  if (paused || restore()) return;
  // Other threads never free shared objects: the window thread stops the
  // script machine and tears the game down once its loop has ended.
  SetFatalError(str::kDirect3DReset, kDeviceLostErrorCode);
  context.RequestQuit();
  PostAppEvent(AppEvent::kDestroy);
}

// Without a loop there is nothing to update, and InitGame reads the current rate itself when it
// makes one.
void UpdateRefreshRate() {
  Game& g = TheGame();
  if (g.loop) g.loop->SetRefreshRate(MainWindowRefreshRate());
}

// The device is restored on the window thread, whichever thread asks. The result starts as true,
// so a call that is not served counts as success and raises no fatal error.
void CheckDeviceOnResume(bool paused) {
  CheckDeviceOnResumeWith(paused, g_GameContext, [] {
    bool ok = true;
    // A window thread that no longer serves calls has nothing to restore.
    RunOnWindowThread([&ok] { ok = g_GraphicsDevice.RestoreLostDevice(); });
    return ok;
  });
}

}  // namespace tovrik
