/*
 * Runs the message window from layout loading to saving. SetWindow builds or reuses a layout,
 * SetText queues text and NeedsRedraw types it out. WaitClick then arms a wait that Input or the
 * timers in Update finish through Advance, and EndMessage logs the line and leaves the clearing to
 * the next Update. Each step holds a script key that must be ended exactly when its work is done,
 * or the script stays blocked. State is shared under the layer's Guard, and script calls or mode
 * switches are parked in call_ until Input has released it.
 */
#include "screens/mes_wnd_layer.h"

#include <algorithm>

#include "platform/bytes.h"
#include "render/game_layer.h"
#include "render/layer.h"
#include "screens/display_controls.h"
#include "screens/mes_log.h"
#include "screens/select_layer.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

using namespace scnstate;

// Built with null log and choices, so Log() and Choices() pick the globals at call time. The
// constructor therefore doesn't depend on the order in which globals of different source files are
// built.
CMesWndLayer g_MesWndLayer;

namespace {

// Stays null until SetWindowShellPort is called; until then Input drops the requested calls.
std::atomic<IWindowShellPort*> g_shellPort{nullptr};

// The names double as lookup keys in LoadStyle, SetWindow, ApplyWindowAlpha and
// OnControlActivated, so a name changed here has to change there too. The table ends with a null
// name, and that row is part of the span handed out.
constexpr ControlTypeEntry kWindowTypes[] = {
    {u"テキスト", ctrl::kText, 0, 0},        {u"名前", ctrl::kText, 0, 0},
    {u"顔", ctrl::kImage, 0, 0},             {u"顔2", ctrl::kImage, 0, 0},
    {u"カーソル", ctrl::kAnimation, 0, 0},   {u"セーブ", ctrl::kButton, 0, 0},
    {u"ロード", ctrl::kButton, 0, 0},        {u"クイックセーブ", ctrl::kButton, 0, 0},
    {u"クイックロード", ctrl::kButton, 0, 0}, {u"ログ", ctrl::kButton, 0, 0},
    {u"コンフィグ", ctrl::kButton, 0, 0},    {u"オート", ctrl::kToggle, 0, 0},
    {u"スキップ", ctrl::kToggle, 0, 0},      {u"フルスクリーン", ctrl::kToggle, 0, 0},
    {u"終了", ctrl::kButton, 0, 0},          {u"戻る", ctrl::kButton, 0, 0},
    {u"閉じる", ctrl::kButton, 0, 0},        {u"メニュー", ctrl::kButton, 0, 0},
    {u"SKIPなし", ctrl::kImage, 0, 0},       {u"SKIP強制", ctrl::kImage, 0, 0},
    {u"SKIP既読", ctrl::kImage, 0, 0},       {u"SKIPオート", ctrl::kImage, 0, 0},
    {u"ウィンドウ背景", ctrl::kImage, 0, 0}, {u"ウィンドウ枠", ctrl::kImage, 0, 0},
    {nullptr, ctrl::kImage, 0, 0},
};
// The position is the MesSkipMode value: NeedsRedraw enables entry k while pendingSkipMode_ equals
// k.
constexpr const char16_t* kIndicators[4] = {u"SKIPなし", u"SKIP強制", u"SKIP既読", u"SKIPオート"};

constexpr int32_t kOkSe = 0;
constexpr int32_t kCancelSe = 3;
constexpr int32_t kVoiceFadeMs = 50;
// Each press of the mode key restarts this delay, so a player can step past a mode without it
// taking effect.
constexpr int32_t kModeDelayMs = 500;
// Limit in UTF-16 units for the name kept for the backlog and saves; the name drawn in the window
// isn't cut by it.
constexpr int32_t kMaxName = 127;

namespace flag {
// These bits are written into save blocks, so changing a value would make older saves restore the
// wrong flags.
constexpr uint32_t kHidden = 1, kWaiting = 2, kCursor = 4, kAtOnce = 8, kRead = 16;
}

int32_t Var(sysvar::Index i) { return g_SystemVariables[i].load(); }

// Maps a percentage to 0 to 255, rounding down: 50 gives 127, and 130 is first clamped to 100 and
// gives 255.
int32_t PercentAlpha(int32_t percent) { return std::clamp(percent, 0, 100) * 255 / 100; }

bool SkipKeysHeld(const InputState& in) { return in.Button(button::kSkip) != 0 || in.Button(button::kMessageSkip) != 0; }

}  // namespace

void SetWindowShellPort(IWindowShellPort* port) { g_shellPort.store(port); }

CMesWndLayer::CMesWndLayer(const ScnEnvironment& env, CMesLogLayer* log, CSelectLayer* choices)
    : CSCNLayer(env), log_(log), choices_(choices), textBox_(env.fonts) {}

CMesWndLayer::~CMesWndLayer() {
  // LoadStyle moved these two controls out of controls_, so they have to be released here
  // separately.
  if (cursorControl_) cursorControl_->Release();
  if (textControl_) textControl_->Release();
}

std::span<const ControlTypeEntry> CMesWndLayer::ControlTypeTable() const { return kWindowTypes; }

// Null both when the layout has no text area and when that control is of another type.
CTextControl* CMesWndLayer::TextControl() const { return dynamic_cast<CTextControl*>(textControl_.get()); }

CMesLogLayer& CMesWndLayer::Log() const { return log_ ? *log_ : g_MesLogLayer; }
CSelectLayer& CMesWndLayer::Choices() const { return choices_ ? *choices_ : g_SelectLayer; }

bool CMesWndLayer::LogActive() {
  const int32_t s = Log().State();
  // A range test, so it relies on the numeric order of the state constants.
  return s >= kFadingIn && s <= kFadingOut;
}

// --- styles ---

int32_t CMesWndLayer::LoadStyle(int32_t style) {
  // Only a digit names a layout file.
  if (style < 0 || style > 9) return 1;
  std::u16string path = u"system\\window\\window.scn";
  if (style > 0) path = u"system\\window\\window" + std::u16string(1, char16_t(u'0' + style)) + u".scn";
  {
    // The toggle and indicator pointers point into controls_ without owning anything, so they are
    // dropped before a new layout replaces the controls.
    Guard g(*this);
    ForgetStateControls();
  }
  if (const int32_t code = LoadLayout(CFileID(path))) return code;
  // Guard nests: SetWindow already holds it when it gets here, and ApplyWindowAlpha takes it once
  // more. The layer's mutex must therefore allow recursive locking.
  Guard g(*this);
  ApplyWindowAlpha();
  // The first text and cursor controls leave the list so that Draw can paint them separately, the
  // cursor only when it is wanted. Further controls with the same names stay in the list.
  for (auto it = controls_.begin(); it != controls_.end();) {
    if ((*it)->Name() == u"テキスト" && !textControl_) {
      textControl_ = std::move(*it);
    } else if ((*it)->Name() == u"カーソル" && !cursorControl_) {
      cursorControl_ = std::move(*it);
    } else {
      ++it;
      continue;
    }
    // erase returns the next element, so only the branch that keeps a control steps the iterator.
    it = controls_.erase(it);
  }
  // The bindings follow the list.
  jumpTargets_.assign(controls_.size() + kScnKeyCount, -1);
  focusTargets_.assign(controls_.size(), -1);
  if (CTextControl* t = TextControl())
    textBox_.Attach(&t->MutableTexture());
  else
    textBox_.Attach(nullptr);
  // Found once here: the frame loop updates them every frame.
  auto find = [this](const char16_t* name) -> CControl* {
    const int32_t i = FindControl(name);
    return i < 0 ? nullptr : controls_[size_t(i)].get();
  };
  fullScreenToggle_ = find(u"フルスクリーン");
  for (size_t k = 0; k < indicators_.size(); ++k) indicators_[k] = find(kIndicators[k]);
  return 0;
}

void CMesWndLayer::ForgetStateControls() {
  fullScreenToggle_ = nullptr;
  indicators_.fill(nullptr);
}

void CMesWndLayer::ApplyWindowAlpha() {
  Guard g(*this);
  for (auto& c : controls_) {
    if (c->Name() == u"ウィンドウ背景") c->SetAlpha(PercentAlpha(Var(sysvar::MesWndBackView)));
    if (c->Name() == u"ウィンドウ枠") c->SetAlpha(PercentAlpha(Var(sysvar::MesWndFrameView)));
  }
  SetDirty();
}

bool CMesWndLayer::Create() {
  style_ = 0;
  // -1 matches no indicator, so none is lit until Update copies the current mode.
  pendingSkipMode_ = -1;
  modeTimer_ = 0;
  needsRedraw_ = true;
  return LoadStyle(0) == 0;
}

void CMesWndLayer::Destroy() {
  Reset();
  voiceSnapshot_.reset();
}

void CMesWndLayer::Reset() {
  Guard g(*this);
  ResetWindow();
}

// Expects the caller to hold the mutex. Ends the typing, click and clear keys as well as dropping
// the content, so a script waiting on one of them can go on.
void CMesWndLayer::ResetWindow() {
  // Must come before the lip-sync numbers are set to -1 below, because it needs them to find the
  // picture layer.
  StopLipSync();
  ForgetStateControls();
  ResetLocked();
  // The box holds a pointer to the text control's texture, so it is detached before that control
  // is destroyed.
  textBox_.Attach(nullptr);
  style_ = -1;
  EndKeyLater(typingKey_);
  EndKeyLater(clickKey_);
  EndKeyLater(clearKey_);
  typingKey_ = clickKey_ = clearKey_ = 0;
  clearCountdown_ = 0;
  speakerName_.clear();
  waitingForClick_ = clickCursorShown_ = hiddenByUser_ = hideRequested_ = showAtOnce_ = pressLatch_ = false;
  alreadyRead_.store(false);
  charTimer_ = 0;
  advanceTimer_ = lipSyncLayer_ = lipSyncId_ = -1;
  if (cursorControl_) cursorControl_->Release();
  cursorControl_.reset();
  if (textControl_) textControl_->Release();
  textControl_.reset();
  call_.reset();
}

// --- lip-sync ---

void CMesWndLayer::StartLipSync(int32_t layer, int32_t id) {
  // A number past the picture layers, or none, means no lip-sync.
  if (layer < 0 || layer == 0xFFFF) return;
  CGameLayer* pictures = FindPictureLayer(g_Layers, layer);
  if (!pictures) return;
  pictures->StartLipSync(id);
  // Recorded only after a layer was found and started, so StopLipSync and a save don't refer to
  // one that never ran.
  lipSyncLayer_ = layer;
  lipSyncId_ = id;
}

// Looks the layer up again by number instead of keeping a pointer, so a layer that has gone in the
// meantime is skipped. Resetting both numbers makes repeated calls harmless.
void CMesWndLayer::StopLipSync() {
  if (lipSyncLayer_ >= 0)
    if (CGameLayer* pictures = FindPictureLayer(g_Layers, lipSyncLayer_)) pictures->StopLipSync(lipSyncId_);
  lipSyncLayer_ = lipSyncId_ = -1;
}

// --- the commands ---

int32_t CMesWndLayer::SetWindow(int32_t style, bool show, bool fade, const std::u16string* name,
                                int32_t lipSyncLayer, int32_t lipSyncId, const CFileID* face1,
                                const CFileID* face2, uint32_t fadeKey) {
  Guard g(*this);
  int32_t s = state_.load();
  waitingForClick_ = clickCursorShown_ = hiddenByUser_ = hideRequested_ = false;
  Choices().SetHiddenWithWindow(false);
  // The same style on a loaded window keeps the controls and the text. Any other case rebuilds
  // everything. If the layout fails, style_ stays at the -1 set by ResetWindow, and the fade key
  // is ended so the script isn't left waiting.
  if (style != style_ || s == kEmpty) {
    ResetWindow();
    if (const int32_t code = LoadStyle(style)) {
      state_.store(kEmpty);
      EndKeyLater(fadeKey);
      return code;
    }
    style_ = style;
    s = kLoaded;
  }
  const int32_t n = FindControl(u"名前");
  if (n >= 0)
    if (auto* t = dynamic_cast<CTextControl*>(controls_[size_t(n)].get()))
      DrawSpeakerName(*t, name ? name->c_str() : nullptr, g_SystemSetting.namePlacement);
  speakerName_ = name ? name->substr(0, kMaxName) : std::u16string();
  const int32_t f1 = FindControl(u"顔");
  if (f1 >= 0) {
    auto* img = dynamic_cast<CImgControl*>(controls_[size_t(f1)].get());
    if (face1) {
      if (img && !face1->Name().empty()) img->SetPicture(face1);
      faces_[0] = *face1;
    }
    // Without a new face the picture stays, and so does its record, so a
    // save restores the face shown.
  }
  // Unlike the first face, a missing second face is passed on as null and its record is emptied.
  const int32_t f2 = FindControl(u"顔2");
  if (f2 >= 0) {
    if (auto* img = dynamic_cast<CImgControl*>(controls_[size_t(f2)].get())) img->SetPicture(face2);
    faces_[1] = face2 ? *face2 : CFileID();
  }
  // Only one layer and id are remembered, so the old lip-sync has to stop before the new pair
  // overwrites them.
  StopLipSync();
  StartLipSync(lipSyncLayer, lipSyncId);
  bool waits = false;
  if (show) {
    // Only a window not yet on show fades in; one already visible goes straight to full and
    // kWaiting.
    if (s <= kLoaded && fade) {
      waits = FadeIn(Var(sysvar::FadeTime3), fadeKey);
    } else {
      SetFadeAll(100);
      state_.store(kWaiting);
    }
  } else if (s == kWaiting && fade) {
    waits = FadeOut(Var(sysvar::FadeTime3), fadeKey);
  } else {
    state_.store(kLoaded);
  }
  // When FadeIn or FadeOut reports a wait, the key belongs to the fade. In the other cases nothing
  // would end it later, so it ends here.
  if (!waits) EndKeyLater(fadeKey);
  needsRedraw_ = true;
  SetDirty();
  return 0;
}

bool CMesWndLayer::SetText(int32_t readMode, uint32_t key, std::u16string_view text, int32_t depth) {
  Guard g(*this);
  // The new key is neither stored nor ended on this path, so it remains the caller's concern.
  if (state_.load() == kEmpty) return false;
  textBox_.AppendText(int32_t(std::min<size_t>(text.size(), INT32_MAX)), text.data(), readMode);
  // Set before FastForwardLocked, which reads it in mode 2. A readMode of -1 counts as read here,
  // since only 0 means unread.
  alreadyRead_.store(readMode != 0);
  showAtOnce_ = FastForwardLocked();
  EndKeyLater(typingKey_);
  typingKey_ = key;
  waitDepth_ = depth;
  needsRedraw_ = true;
  return true;
}

bool CMesWndLayer::FastForwardLocked() {
  if (SkipKeysHeld(env_.input)) return true;
  // While a mode change is pending the old mode no longer speeds up text, but a held skip key
  // still does, as it is tested first.
  if (modeTimer_ > 0) return false;
  switch (Var(sysvar::MesSkipMode)) {
    case 1:
      return true;
    case 2:
      return alreadyRead_.load();
    default:
      return false;
  }
}

bool CMesWndLayer::IsFastForward() {
  Guard g(*this);
  return FastForwardLocked();
}

bool CMesWndLayer::WaitClick(bool showCursor, bool waitEvenIfEmpty, int32_t depth, uint32_t key) {
  Guard g(*this);
  if (state_.load() == kEmpty) return false;
  // Nothing to read means nothing to click away: the key ends at once and the call still succeeds.
  if (!waitEvenIfEmpty && textBox_.Length() == 0) {
    EndKeyLater(key);
    return true;
  }
  clickCursorShown_ = showCursor;
  EndKeyLater(clickKey_);
  clickKey_ = key;
  waitDepth_ = depth;
  // -1 means no delay chosen yet; Update picks one from the reading mode once the wait is running.
  advanceTimer_ = -1;
  waitingForClick_ = true;
  // A press that began before this wait must not count as the click that ends it.
  pressLatch_ = false;
  needsRedraw_ = true;
  return true;
}

void CMesWndLayer::EndMessage(uint32_t key) {
  Guard g(*this);
  if (state_.load() == kEmpty) {
    EndKeyLater(key);
    return;
  }
  // Cursor() is how far the text has been typed, so only that part goes to the backlog, and an
  // untouched box adds no entry.
  if (textBox_.Cursor() > 0) {
    MesLogStore& store = Log().Store();
    store.SetPendingName(speakerName_.empty() ? std::nullopt : std::optional<std::u16string_view>(speakerName_));
    store.Add(textBox_.Cursor(), textBox_.Text());
  }
  // The next Update counts this down to 0, empties the box and ends the key, so the text isn't
  // wiped in the middle of a frame.
  clearCountdown_ = 1;
  EndKeyLater(clearKey_);
  clearKey_ = key;
}

// The common end of a click wait, whether by mouse, key, held skip or timer. The caller holds the
// mutex. The key is zeroed after it is ended so that it isn't ended again later.
void CMesWndLayer::Advance() {
  waitingForClick_ = clickCursorShown_ = false;
  waitDepth_ = 0;
  StopLipSync();
  if (IVoicePort* voice = GetVoicePort()) voice->FadeOutVoice(kVoiceFadeMs);
  EndKeyLater(clickKey_);
  clickKey_ = 0;
  needsRedraw_ = true;
}

// Returns the delay before an automatic advance, or -1 for none, as with unread text in mode 2. A
// speed of 50 gives MesAutoTime itself, 0 doubles it and 100 gives no delay: speed 75 with a time
// of 1000 makes 25 * 1000 / 50 = 500. The product is taken in 64 bits so it can't overflow.
int32_t CMesWndLayer::AdvanceWait() const {
  const int32_t t = Var(sysvar::MesAutoTime);
  switch (Var(sysvar::MesSkipMode)) {
    case 1:
      return int32_t(int64_t(100 - Var(sysvar::FSkipSpeed)) * t / 50);
    case 2:
      return alreadyRead_.load() ? int32_t(int64_t(100 - Var(sysvar::RSkipSpeed)) * t / 50) : -1;
    case 3:
      return int32_t(int64_t(100 - Var(sysvar::AutoSpeed)) * t / 50);
    default:
      return -1;
  }
}

bool CMesWndLayer::HideByUser() {
  Guard g(*this);
  // Refuses when no layout is ready or the window is already hidden, so the choices are hidden
  // once per hide.
  if (state_.load() < kLoaded || hiddenByUser_) return false;
  hiddenByUser_ = true;
  Choices().SetHiddenWithWindow(true);
  SetDirty();
  return true;
}

void CMesWndLayer::Unhide() {
  PlaySound(kCancelSe);
  hiddenByUser_ = false;
  Choices().SetHiddenWithWindow(false);
  // Without this the click that brought the window back would also count as the press that
  // advances the text.
  pressLatch_ = false;
  SetDirty();
}

// --- the frame ---

bool CMesWndLayer::NeedsRedraw() {
  // Typing happens here, not in Update: Update only runs charTimer_ down, and this call draws the
  // next step and sets the timer again. With MesSpeedRate 50 and MesSpeed 40 the gap is 50 * 40 /
  // 50 = 40. Skipping this call would also hold back the typing key.
  Guard g(*this);
  if (dirty_.load()) needsRedraw_ = true;
  if (!textBox_.AtEnd() && (showAtOnce_ || charTimer_ <= 0)) {
    // At the speed code's pace, or the rest of a line per frame.
    if (textBox_.DrawStep(!showAtOnce_, true)) {
      needsRedraw_ = true;
      if (!showAtOnce_)
        charTimer_ = int32_t(int64_t(100 - Var(sysvar::MesSpeedRate)) * Var(sysvar::MesSpeed) / 50);
    }
  }
  // The typing key ends whenever the cursor is at the end: also when the
  // text appended nothing (a full box) or there is no text area to draw in.
  if (typingKey_ && (textBox_.AtEnd() || !textBox_.Target())) {
    EndKeyLater(typingKey_);
    typingKey_ = 0;
  }
  if (fullScreenToggle_) {
    // WindowMode 0 is full screen, so the toggle shows the inverse. The value is compared first to
    // avoid a redraw on every frame.
    const int32_t v = Var(sysvar::WindowMode) == 0 ? 1 : 0;
    if (fullScreenToggle_->GetValue() != v) {
      fullScreenToggle_->SetValue(v);
      needsRedraw_ = true;
    }
  }
  // Follows the pending mode, not the active one, so the player sees the choice before the delay
  // has passed. At -1 all four are off.
  for (int32_t k = 0; k < int32_t(indicators_.size()); ++k) {
    CControl* c = indicators_[size_t(k)];
    if (c && c->IsEnabled() != (k == pendingSkipMode_)) {
      c->SetEnabled(k == pendingSkipMode_);
      needsRedraw_ = true;
    }
  }
  return needsRedraw_;
}

void CMesWndLayer::Update(uint32_t elapsed, bool paused) {
  Guard g(*this);
  // While the log is on show everything below stands still: fades, auto advance, typing and the
  // clear countdown.
  if (LogActive()) return;
  CSCNLayer::Update(elapsed, paused);
  // kShown and kHidden last only until this point. They become the resting states kWaiting and
  // kLoaded, and for a hidden window the stored key ends here.
  if (state_.load() == kShown) state_.store(kWaiting);
  if (state_.load() == kHidden) {
    state_.store(kLoaded);
    EndStoredKey();
  }
  if (modeTimer_ > 0) {
    modeTimer_ -= int32_t(elapsed);
    if (modeTimer_ <= 0) {
      modeTimer_ = 0;
      g_SystemVariables[sysvar::MesSkipMode].store(pendingSkipMode_);
    }
  } else {
    // With no change pending, a mode set elsewhere is picked up here, so the indicators and the
    // next key press start from the real one.
    pendingSkipMode_ = Var(sysvar::MesSkipMode);
  }
  IVoicePort* voice = GetVoicePort();
  const int32_t vs = voice ? voice->VoiceState() : 0;
  const bool voicePlaying = vs == 2 || vs == 3;
  const int32_t mode = Var(sysvar::MesSkipMode);
  if (waitingForClick_) {
    // The skip modes start their delay even while a voice is playing; auto mode, below, waits
    // until the voice has stopped.
    if (advanceTimer_ < 0 && (mode == 1 || mode == 2)) advanceTimer_ = AdvanceWait();
    if (!voicePlaying) {
      StopLipSync();
      if (advanceTimer_ < 0 && mode == 3) advanceTimer_ = AdvanceWait();
    }
    if (!paused && advanceTimer_ >= 0) {
      // With a delay of 500 and frames of 16, 31 updates leave 4, and the next one advances
      // because 4 is less than 16.
      if (advanceTimer_ < int32_t(elapsed)) {
        advanceTimer_ = -1;
        Advance();
      } else {
        advanceTimer_ -= int32_t(elapsed);
      }
    }
    if (clickCursorShown_ && cursorControl_ && cursorControl_->Tick(int32_t(elapsed))) needsRedraw_ = true;
  } else if (textBox_.AtEnd() && textBox_.Length() > 0 && !voicePlaying) {
    // Without a click wait, the lips stop only once the line is fully typed and the voice is
    // silent.
    StopLipSync();
  }
  if (!paused) charTimer_ = std::max(charTimer_ - int32_t(elapsed), 0);
  if (clearCountdown_ > 0) {
    needsRedraw_ = true;
    if (--clearCountdown_ == 0) {
      textBox_.Empty();
      EndKeyLater(clearKey_);
      clearKey_ = 0;
    }
  }
}

void CMesWndLayer::Draw() {
  Guard g(*this);
  if (!hiddenByUser_) {
    CSCNLayer::Draw();
    if (textControl_) textControl_->Draw();
    if (cursorControl_ && clickCursorShown_) cursorControl_->Draw();
  }
  // Cleared even when the window is hidden and nothing is painted, otherwise NeedsRedraw would
  // keep asking.
  needsRedraw_ = false;
  dirty_.store(false);
}

// --- input ---

int CMesWndLayer::Input(uint32_t elapsed, bool paused) {
  std::optional<Call> call;
  int r;
  {
    Guard g(*this);
    r = InputLocked(elapsed, paused);
    // The swap leaves call_ empty, so a request runs once even if the script it calls leads back
    // here.
    call.swap(call_);
  }
  // Scripts are called and the mode switched with the layer's mutex let go.
  if (call)
    if (IWindowShellPort* port = g_shellPort.load()) {
      if (call->fullScreen) port->SwitchWindowMode(*call->fullScreen);
      if (call->file) port->CallSystemScript(*call->file, call->label);
    }
  return r;
}

int CMesWndLayer::InputLocked(uint32_t elapsed, bool paused) {
  const InputState& in = env_.input;
  const int32_t s = state_.load();
  if (paused || (s != kLoaded && s != kWaiting)) return kInputPassed;
  // Input counts only while the script runs at the depth that started the text or the wait. A
  // negative depth turns the check off.
  if (waitDepth_ >= 0 && waitDepth_ != env_.vm.Depth()) return kInputPassed;
  if (Var(sysvar::ShortCutKey) == 0) return kInputPassed;
  bool toKeys = false;
  // Bringing the window back takes a press and then the release of both buttons. Until then the
  // mouse doesn't reach the controls.
  if (hiddenByUser_) {
    if (pressLatch_) {
      if (!IsDown(in, button::kLeft) && !IsDown(in, button::kRight)) {
        Unhide();
        return kInputExclusive;
      }
    } else if (IsPressed(in, button::kLeft) || IsPressed(in, button::kRight)) {
      pressLatch_ = true;
    }
    toKeys = true;
  }
  if (!toKeys && s == kWaiting) {
    // A control that has captured the mouse is served first, so a drag can't turn into an advance
    // or a hide.
    if (capture_) {
      capture_->HandleMouse(false);
      toKeys = true;
    } else if (waitingForClick_ && pressLatch_) {
      // The press only set the latch; the line advances on release.
      if (!IsDown(in, button::kLeft)) {
        Advance();
        pressLatch_ = false;
        return kInputExclusive;
      }
      toKeys = true;
    } else if (hideRequested_) {
      if (!IsDown(in, button::kRight)) {
        hideRequested_ = false;
        HideByUser();
        // The pending mode and its timer are reset along with the variable, or the delayed switch
        // would turn skipping back on behind the hidden window.
        g_SystemVariables[sysvar::MesSkipMode].store(0);
        pendingSkipMode_ = 0;
        modeTimer_ = 0;
        return kInputExclusive;
      }
      toKeys = true;
    }
    if (!toKeys) {
      // Controls see the mouse before the text does, so clicking a button doesn't advance the line
      // as well.
      for (auto& c : controls_)
        if (c->IsEnabled() && c->HandleMouse(false)) return kInputExclusive;
      if (!capture_ && IsPressed(in, button::kLeft)) {
        if (waitingForClick_)
          pressLatch_ = true;
        else
          showAtOnce_ = true;
      }
      if (!pressLatch_ && !capture_ && g_SystemSetting.rightClickClose && IsPressed(in, button::kRight)) {
        // The text control is no longer in controls_, so it needs its own hit test. Disabled
        // controls count as part of the window too, but the one named BACK does not.
        bool on = textControl_ && textControl_->HitTest(in.cursorX, in.cursorY);
        for (auto& c : controls_)
          if (c->Name() != u"BACK" && c->HitTest(in.cursorX, in.cursorY)) on = true;
        if (on) {
          hideRequested_ = true;
          return kInputExclusive;
        }
      }
    }
  } else if (!toKeys && s == kLoaded) {
    // The window is loaded but not on show here, so its controls are left out; a click can still
    // finish or advance the text.
    if (waitingForClick_) {
      if (pressLatch_ && IsReleased(in, button::kLeft)) {
        pressLatch_ = false;
        Advance();
        return kInputExclusive;
      }
      if (!pressLatch_ && IsPressed(in, button::kLeft)) pressLatch_ = true;
    } else if (IsPressed(in, button::kLeft)) {
      showAtOnce_ = true;
    }
  }
  (void)elapsed;
  // Keys and the wheel.
  if (in.wheel > 0) {
    // Placed before the hidden test, so the wheel opens the log even while the window is hidden.
    OpenLog();
    return kInputExclusive;
  }
  // A hidden window swallows the remaining input, so keys can't advance text the player doesn't
  // see.
  if (hiddenByUser_) {
    if (IsPressed(in, button::kOk) || IsPressed(in, button::kCancel)) {
      Unhide();
      return kInputExclusive;
    }
    return kInputExclusive;
  }
  if (IsPressed(in, button::kOk)) {
    if (waitingForClick_) {
      Advance();
      return kInputExclusive;
    }
    showAtOnce_ = true;
  }
  // Once set, the flag stays until the next SetText or a reset, so letting go of the skip key
  // doesn't slow the current line down again.
  showAtOnce_ = showAtOnce_ || FastForwardLocked();
  if (IsPressed(in, button::kSkipMode)) {
    // Steps 0, 1, 2, 3 and back to 0. A pending mode of -1 counts as 0, so the first press gives
    // 1.
    pendingSkipMode_ = (std::max(pendingSkipMode_, 0) + 1) % 4;
    modeTimer_ = kModeDelayMs;
    PlaySound(kOkSe);
    needsRedraw_ = true;
  }
  if (IsPressed(in, button::kClose)) {
    PlaySound(kOkSe);
    g_SystemVariables[sysvar::MesSkipMode].store(0);
    pendingSkipMode_ = 0;
    modeTimer_ = 0;
    HideByUser();
  }
  if (waitingForClick_ && SkipKeysHeld(in)) Advance();
  return kInputPassed;
}

void CMesWndLayer::CallLater(const char16_t* file, const char16_t* label) {
  Call c;
  c.file = CFileID(file);
  if (label) c.label = std::u16string(label);
  // There is room for one request, so a later one replaces an earlier one that Input hasn't taken
  // yet.
  call_ = std::move(c);
}

void CMesWndLayer::OpenLog() { CallLater(u"system\\log\\log.adb"); }

void CMesWndLayer::OnControlActivated(CControl* control) {
  Guard g(*this);
  if (!control) return;
  // Buttons that only call a system script need just a row here, with the same name as in
  // kWindowTypes.
  static constexpr struct {
    const char16_t* name;
    const char16_t* file;
    const char16_t* label;
  } kCalls[] = {
      {u"セーブ", u"system\\save\\save.adb", nullptr},
      {u"ロード", u"system\\save\\load.adb", nullptr},
      {u"クイックセーブ", u"system\\save\\qsave.adb", nullptr},
      {u"クイックロード", u"system\\save\\qload.adb", nullptr},
      {u"コンフィグ", u"system\\config\\config.adb", nullptr},
      {u"終了", u"system\\window\\message.adb", u"ゲーム終了"},
      {u"戻る", u"system\\window\\message.adb", u"ゲーム中断"},
  };
  const std::u16string& name = control->Name();
  for (const auto& c : kCalls)
    if (name == c.name) {
      PlaySound(kOkSe);
      CallLater(c.file, c.label);
      return;
    }
  if (name == u"ログ") {
    PlaySound(kOkSe);
    OpenLog();
  } else if (name == u"オート") {
    PlaySound(kOkSe);
    g_SystemVariables[sysvar::MesAuto].store(control->GetValue());
  } else if (name == u"スキップ") {
    PlaySound(kOkSe);
    g_SystemVariables[sysvar::MesSkip].store(control->GetValue());
  } else if (name == u"フルスクリーン") {
    PlaySound(kOkSe);
    // The toggle has already changed, so its new value decides: nonzero gives mode 0, full screen,
    // the same inverse that NeedsRedraw shows.
    const int32_t mode = control->GetValue() == 0 ? 1 : 0;
    g_SystemVariables[sysvar::WindowMode].store(mode);
    Call c;
    c.fullScreen = mode == 0;
    call_ = std::move(c);
  } else if (name == u"閉じる") {
    PlaySound(kOkSe);
    HideByUser();
  } else if (name == u"メニュー") {
    PlaySound(kOkSe);
    Call c;
    c.file = g_SystemVariables.GetFile(sysvar::MenuSnr);
    call_ = std::move(c);
  }
}

// --- the save block ---

uint32_t CMesWndLayer::GetStateSize() {
  Guard g(*this);
  // The voice is captured here and written by SaveState, so the size and the content agree even if
  // the pending voice changes between them. This call therefore has to come first.
  voiceSnapshot_ = Log().Store().PendingVoice();
  if (style_ < 0 || state_.load() == kEmpty) return 4;
  // The 48 covers the twelve 32-bit fields from the lip-sync layer to the clear key, and an absent
  // voice takes 4 bytes. A field added to SaveState must be counted here too.
  const size_t size = 12 + 2 * PaddedText16Units(speakerName_.size()) + size_t(faces_[0].GetSerializedSize()) +
                      size_t(faces_[1].GetSerializedSize()) + 48 +
                      (voiceSnapshot_ ? size_t(voiceSnapshot_->GetSerializedSize()) : 4) + textBox_.StateSize();
  return uint32_t(size);
}

void CMesWndLayer::CopySlotTexts(std::u16string& name, std::u16string& text) {
  Guard g(*this);
  name = speakerName_;
  std::u16string plain(size_t(CMesTextBox::kCapacity), u'\0');
  const int32_t bytes = textBox_.CopyPlainText(plain.data());
  // The byte count includes a terminator: 12 bytes are 6 units, so 5 remain. The max keeps a count
  // of 0 from becoming negative.
  plain.resize(size_t(std::max(bytes / 2 - 1, 0)));
  text = std::move(plain);
}

uint32_t CMesWndLayer::SaveState(ByteWriter& out) {
  Guard g(*this);
  const size_t start = out.Size();
  if (style_ < 0 || state_.load() == kEmpty) {
    out.U32(0);
    return 4;
  }
  out.U32(0);  // the size, written at the end
  out.U32(uint32_t(style_));
  out.PaddedText16(speakerName_);
  faces_[0].Serialize(out);
  faces_[1].Serialize(out);
  out.U32(uint32_t(lipSyncLayer_));
  out.U32(uint32_t(lipSyncId_));
  out.U32(uint32_t(state_.load()));
  // One key field: the one the script waits on.
  const uint32_t key = waitingForClick_ ? clickKey_ : typingKey_ ? typingKey_ : waitKey_;
  // ApplyRecord works out the owner of this key again from the flags, the text position and the
  // state, so the order of choice must match there.
  out.U32(key);
  out.U32(uint32_t(fadeDuration_));
  out.U32(uint32_t(fadePosition_));
  out.U32(uint32_t(charTimer_));
  out.U32(uint32_t(advanceTimer_));
  out.U32(uint32_t(waitDepth_));
  out.U32((hiddenByUser_ ? flag::kHidden : 0) | (waitingForClick_ ? flag::kWaiting : 0) |
          (clickCursorShown_ ? flag::kCursor : 0) | (showAtOnce_ ? flag::kAtOnce : 0) |
          (alreadyRead_.load() ? flag::kRead : 0));
  out.U32(uint32_t(clearCountdown_));
  out.U32(clearKey_);
  if (voiceSnapshot_)
    voiceSnapshot_->Serialize(out);
  else
    out.U32(0);
  // The snapshot serves one save only; the next GetStateSize takes a fresh one.
  voiceSnapshot_.reset();
  textBox_.WriteState(out);
  const size_t total = out.Size() - start;
  // The stored size leaves out its own 4 bytes, as ParseMesWndBlock expects: a block of 200 bytes
  // stores 196.
  StoreU32(out.Data().data() + start, uint32_t(total - 4));
  return uint32_t(total);
}

bool ParseMesWndBlock(const uint8_t* data, size_t size, MesWndRecord& r) {
  ByteReader in(data, size);
  const uint32_t rest = in.U32();
  if (!in.Ok() || rest > in.Remaining()) return false;
  // A second reader limited to the stated size keeps a bad field from reading into whatever
  // follows the block.
  ByteReader b(in.Current(), rest);
  r.style = b.I32();
  if (!ReadPaddedText16(b, r.name)) return false;
  for (CFileID& f : r.faces) {
    const int32_t used = f.Deserialize(b.Current(), b.Remaining());
    if (used <= 0 || !b.Skip(size_t(used))) return false;
  }
  r.lipSyncLayer = b.I32();
  r.lipSyncId = b.I32();
  r.state = b.I32();
  r.key = b.U32();
  r.fadeDuration = b.I32();
  r.fadeElapsed = b.I32();
  r.charTimer = b.I32();
  r.advanceTimer = b.I32();
  r.depth = b.I32();
  r.flags = b.U32();
  r.clearCountdown = b.I32();
  r.clearKey = b.U32();
  if (!b.Ok() || r.state < 0 || r.state > 7) return false;
  if (!b.Has(4)) return false;
  // The word is only peeked at: zero means no voice and is skipped, while anything else is the
  // start of the file record and must still be there for Deserialize.
  if (LoadU32(b.Current()) == 0) {
    b.Skip(4);
    r.voice.reset();
  } else {
    CFileID v;
    const int32_t used = v.Deserialize(b.Current(), b.Remaining());
    if (used <= 0 || !b.Skip(size_t(used))) return false;
    r.voice = v;
  }
  // Points into the caller's buffer without copying, so the record can be used only while that
  // buffer lives.
  r.textBlock = b.Current();
  r.textBlockSize = b.Remaining();
  // The text box's own check, without building a box.
  return CMesTextBox::StateBlockSize(r.textBlock, r.textBlockSize) > 0;
}

bool CMesWndLayer::CheckBlock(const uint8_t* data, size_t size) {
  // A size of zero is what SaveState writes for an empty window, so it passes although there is no
  // record to parse.
  if (size >= 4 && LoadU32(data) == 0) return true;
  MesWndRecord r;
  return ParseMesWndBlock(data, size, r);
}

void CMesWndLayer::LoadState(ByteReader& in) {
  const uint8_t* block = nullptr;
  size_t size = 0;
  MesWndRecord r;
  // Nothing is applied until the whole block has parsed, so a bad one leaves the current window as
  // it was.
  if (TakeStateBlock(in, block, size) && ParseMesWndBlock(block, size, r)) ApplyRecord(r);
}

void CMesWndLayer::ApplyRecord(const MesWndRecord& r) {
  // Keys handed out later must not meet the restored ones.
  env_.vm.KeepKeysPast(r.key);
  env_.vm.KeepKeysPast(r.clearKey);
  Guard g(*this);
  // Forces SetWindow to rebuild the layout even when the saved style is the one on screen.
  style_ = -1;
  const std::u16string name = r.name;
  const CFileID face1 = r.faces[0], face2 = r.faces[1];
  // Without its layout the window stays empty and a saved key ends at once.
  if (SetWindow(r.style, true, false, &name, r.lipSyncLayer == -1 ? 0xFFFF : r.lipSyncLayer & 0xFFFF,
                r.lipSyncId & 0xFFFF, &face1, &face2, 0) != 0) {
    EndKeyLater(r.key);
    EndKeyLater(r.clearKey);
    return;
  }
  // SetWindow has just set kWaiting, so the saved state and the fields below must be stored after
  // it. A saved kDecided returns as kWaiting.
  state_.store(r.state == kDecided ? kWaiting : r.state);
  fadeDuration_ = r.fadeDuration;
  fadePosition_ = r.fadeElapsed;
  charTimer_ = r.charTimer;
  waitDepth_ = r.depth;
  hiddenByUser_ = r.flags & flag::kHidden;
  waitingForClick_ = r.flags & flag::kWaiting;
  clickCursorShown_ = r.flags & flag::kCursor;
  showAtOnce_ = r.flags & flag::kAtOnce;
  alreadyRead_.store(r.flags & flag::kRead);
  clearCountdown_ = r.clearCountdown;
  clearKey_ = r.clearKey;
  Log().Store().SetPendingVoice(r.voice ? &*r.voice : nullptr);
  // Must come before the key is assigned, because the test below compares the cursor with the
  // length: 10 of 25 characters typed makes it the typing key.
  textBox_.RestoreText(r.textBlock, r.textBlockSize);
  if (waitingForClick_)
    clickKey_ = r.key;
  else if (textBox_.Cursor() < textBox_.Length())
    typingKey_ = r.key;
  else if (r.state == kFadingIn || r.state == kFadingOut)
    waitKey_ = r.key;
  else
    EndKeyLater(r.key);
  Choices().SetHiddenWithWindow(hiddenByUser_);
  pendingSkipMode_ = -1;
  modeTimer_ = 0;
  // The saved delay isn't resumed; Update chooses a new one from the reading mode now in force.
  advanceTimer_ = -1;
  needsRedraw_ = true;
  SetDirty();
}

}  // namespace tovrik
