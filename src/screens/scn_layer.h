// The layout screen layer: the controls of one ".scn" file, faded in and out
// as a whole, offered the player's mouse and keys while a script waits, and
// reporting the player's decision by moving the waiting script to the label
// bound to the control or key. The title, menus and other screens are
// scripts that load a layout into such a layer, bind labels, and wait.
//
// States: 0 empty, 1 loaded, 2 fading in, 3 shown, 4 waiting for the
// player, 5 decided, 6 fading out, 7 hidden. States 2 to 6 are drawn and
// take the input exclusively; in 4 the input goes to the controls.
//
// Threads: script commands call the operations on the script thread, the
// game thread calls Input, Update, NeedsRedraw and Draw. Every operation
// takes the layer's recursive mutex (derived layers lock with Guard); a
// layout is built without it while the layer is empty and installed under
// it. Waits are ended, and decisions moved into the script, only after the
// mutex is released: a decision sets the script's position only while its
// key is still the one the machine waits on.
//
// The message window, backlog and choice layers derive from this one: they
// override the operations and the control-type table.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fs/file_id.h"
#include "platform/sync.h"
#include "render/font.h"
#include "render/graphics_device.h"
#include "render/layer.h"
#include "screens/control.h"
#include "screens/control_types.h"
#include "script/input_state.h"
#include "script/scenario_vm.h"

namespace tovrik {

namespace scnstate {
inline constexpr int32_t kEmpty = 0;
inline constexpr int32_t kLoaded = 1;
inline constexpr int32_t kFadingIn = 2;
inline constexpr int32_t kShown = 3;
inline constexpr int32_t kWaiting = 4;
inline constexpr int32_t kDecided = 5;
inline constexpr int32_t kFadingOut = 6;
inline constexpr int32_t kHidden = 7;
}  // namespace scnstate

// The key names a label can be bound to, with the input button each tests;
// their jump targets follow the controls' ones.
inline constexpr int kScnKeyCount = 16;
struct ScnKeyName {
  const char16_t* name;
  int button;
};
extern const std::array<ScnKeyName, kScnKeyCount> g_ScnKeyNames;
inline constexpr int kScnKeyOk = 0;

// The system sounds the controls play (CursorSE, SwitchSE), through a hook
// the shell connects to the sound effects; none installed: silence.
inline constexpr int32_t kCursorSound = 2;
inline constexpr int32_t kSwitchSound = 4;
using SystemSoundHook = void (*)(int32_t slot);
void SetSystemSoundHook(SystemSoundHook hook);
void PlayScreenSound(int32_t slot);

// What a layer works with; the globals by default, fakes in tests.
struct ScnEnvironment {
  CScenarioVM& vm = g_ScenarioVM;
  InputState& input = g_Input;
  IFontSet& fonts = EngineFonts();
  GraphicsDevice& device = g_GraphicsDevice;
};

class CSCNLayer : public CLayer {
 public:
  explicit CSCNLayer(const ScnEnvironment& env = {});
  ~CSCNLayer() override;

  bool Create() override { return true; }
  // Drops the controls, the bindings and the layout (state 0); a wait that
  // was stored is ended.
  void Reset() override;
  int Input(uint32_t elapsed, bool paused) override;
  void Update(uint32_t elapsed, bool paused) override;
  bool NeedsRedraw() override { return dirty_.load(); }
  void Draw() override;
  bool IsSeeThrough() override { return true; }

  // Show (on) makes the controls fully opaque and the layer shown, off hides
  // it; false when empty. A fade or wait it replaces is ended.
  virtual bool Show(bool on);
  // Fades over ms (0 or less: at the next update) and ends key when done;
  // false when empty (nothing stored).
  virtual bool FadeIn(int32_t ms, uint32_t key);
  virtual bool FadeOut(int32_t ms, uint32_t key);
  // Waits for the player: a decision moves the script to its target and ends
  // key, a timeout (seconds, 0: none) only ends it. Input is taken only
  // while the machine runs at depth (-1: any). False when empty.
  virtual bool WaitInput(int32_t seconds, uint32_t key, int32_t depth);
  // A control was activated (clicked, or OK on it): its bound label decides.
  virtual void OnControlActivated(CControl* control);
  // The focus moves to control (null: none); sound plays CursorSE for a new
  // control, report reports the control's focus target.
  virtual void SetFocus(CControl* control, bool sound, bool report);
  virtual void SetFocusByName(std::u16string_view name, bool report);
  virtual int32_t GetFocusIndex();
  virtual void SetCapture(CControl* control);
  virtual CControl* GetCapture();
  virtual void SetDirty() { dirty_.store(true); }
  // Links the enabled focusable controls in list order into a ring.
  virtual void BuildNavigation();
  // The control-type table of this kind of layer, and the row for a name.
  virtual std::span<const ControlTypeEntry> ControlTypeTable() const { return ScreenControlTypes(); }
  virtual const ControlTypeEntry& LookupControlType(std::u16string_view name) const {
    return LookupControlTypeIn(ControlTypeTable(), name);
  }

  // Loads a layout: 0, or the reader's code with the layer left empty. The
  // layout already loaded is kept with its values and bindings; only focus,
  // capture, timers and fades are cleared.
  int32_t LoadLayout(const CFileID& id);
  // Binds a label to a key name or a control name (CTRLJMP); ignored when
  // empty or the name matches neither.
  void SetControlJump(std::u16string_view name, int32_t target);
  // The label reported when the control gains the focus (CTRLONCSR).
  void SetFocusTarget(std::u16string_view name, int32_t target);
  // Index of the first control of exactly that name, or -1.
  int32_t FindControl(std::u16string_view name);

  // Runs f on the control of that name under the mutex; false when none.
  template <typename F>
  bool WithControl(std::u16string_view name, F f) {
    Guard g(*this);
    const int32_t i = FindControl(name);
    if (i < 0) return false;
    f(*controls_[size_t(i)]);
    return true;
  }

  // For controls, called under the mutex.
  InputState& InputStateRef() const { return env_.input; }
  IFontSet& Fonts() const { return env_.fonts; }
  GraphicsDevice& Device() const { return env_.device; }
  float ScreenHeight() const;
  // A system sound, played once the mutex is released.
  void PlaySound(int32_t slot);
  // Whether a report would still decide (the layer waits with a key and
  // its decisions are not held back).
  bool Deciding() const { return state_.load() == scnstate::kWaiting && waitKey_ != 0 && !decisionsHeld_; }

  // Inspection.
  int32_t State() const { return state_.load(); }
  int32_t ControlCount();
  CControl* ControlAt(int32_t i);
  CControl* Focus();
  uint32_t WaitKey();
  int32_t JumpTarget(int32_t slot);

  // The layer's lock for derived layers and callers that hold controls:
  // waits ended and decisions reported meanwhile go to the script once the
  // outermost guard has let the mutex go.
  class Guard {
   public:
    explicit Guard(CSCNLayer& layer);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CSCNLayer& layer_;
    PendingResume resume_;
  };

 protected:
  // Under the mutex: t decides when the layer waits with a key (the first
  // report wins); the script moves there once the mutex is released.
  void Report(int32_t target);
  // Under the mutex: the stored key is ended once the mutex is released.
  void EndStoredKey();
  void StoreKey(uint32_t key);
  // Under the mutex: a key held elsewhere is ended once the mutex is
  // released (0 is ignored).
  void EndKeyLater(uint32_t key) {
    if (key) endedKeys_.push_back(key);
  }
  void SetFadeAll(int32_t percent);
  // Under the mutex: a frame of the fade-in; true once it is complete (the
  // controls fully opaque), the state is the caller's to move on.
  bool StepFadeIn(uint32_t elapsed);
  // Under the mutex: a frame of the fade-out, hidden at its end.
  void StepFadeOut(uint32_t elapsed);
  // The fade's position in percent; only while the duration is positive.
  int32_t FadePercent() const { return int32_t(int64_t(fadePosition_) * 100 / fadeDuration_); }
  int32_t IndexOf(const CControl* c) const;
  // Under the mutex: the enabled focusable controls in list order.
  std::vector<CControl*> NavigableControls() const;
  // Under the mutex: the first of them from the start or the end, or null.
  CControl* FirstFocusable(bool fromEnd) const;
  void ResetLocked();

  const ScnEnvironment env_;
  std::atomic<int32_t> state_{scnstate::kEmpty};
  std::atomic<bool> dirty_{false};
  std::vector<std::unique_ptr<CControl>> controls_;  // layout order, BACK last
  std::vector<int32_t> jumpTargets_;                 // per control, then per key name; -1 unbound
  std::vector<int32_t> focusTargets_;                // per control
  CControl* capture_ = nullptr;
  CControl* focus_ = nullptr;
  bool rightClickPending_ = false;
  std::optional<CFileID> loaded_;
  int64_t timeoutMs_ = 0;
  int64_t elapsedMs_ = 0;
  mutable RecursiveMutex mutex_;
  uint32_t waitKey_ = 0;
  int32_t waitDepth_ = -1;
  int32_t fadeDuration_ = 0;
  int32_t fadePosition_ = 0;
  // The hover test a wait begins with, run by the game thread's next Input.
  bool hoverPending_ = false;
  // Set by a derived layer for an input pass whose reports must not decide.
  bool decisionsHeld_ = false;
  // A decision moves the script only while its key is still the machine's
  // wait key; otherwise the layer goes on waiting with it (the dialog,
  // which takes input at any call depth).
  bool decisionOwnsKey_ = false;

 private:
  int InputWaiting(uint32_t elapsed);
  void UpdateFades(uint32_t elapsed);
  // A decision the machine did not take: waiting with key again.
  void Rearm(uint32_t key);

  int guardDepth_ = 0;
  // Noted under the mutex, handed to the script by the outermost guard.
  std::optional<std::pair<uint32_t, int32_t>> decision_;
  std::vector<uint32_t> endedKeys_;
  std::vector<int32_t> sounds_;
};

// The three screen layers of scripts (layer numbers 0 to 2).
extern std::array<CSCNLayer, 3> g_ScnLayers;

}  // namespace tovrik
