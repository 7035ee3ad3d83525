/*
 * Runs a layout's controls through a state machine driven from two sides: script commands load,
 * show, fade and wait, while the per-frame Input and Update move fades, timeouts and the player's
 * choice along. A wait stores one key; Report turns it into a decision, and other endings queue it
 * as ended. The outermost Guard hands keys, decision and sounds out after unlocking. LoadLayout
 * must succeed before the layer can be shown, faded or waited on, and it sizes the tables by which
 * controls and keys find their labels.
 */
#include "screens/scn_layer.h"

#include <algorithm>

#include "screens/music_time.h"
#include "screens/scn_factory.h"
#include "screens/scn_layout.h"

namespace tovrik {

using namespace scnstate;

// The position in this table is the key's slot after the controls' targets, so with 10 controls OK
// is slot 10 and COMMAND8 slot 25. OK has to stay first because kScnKeyOk is 0. InputWaiting tests
// in this order, so of two bound keys pressed in one frame the earlier wins.
const std::array<ScnKeyName, kScnKeyCount> g_ScnKeyNames = {{
    {u"OK", button::kOk},
    {u"CANCEL", button::kCancel},
    {u"UP", button::kUp},
    {u"DOWN", button::kDown},
    {u"LEFT", button::kLeftArrow},
    {u"RIGHT", button::kRightArrow},
    {u"PAGEUP", button::kPageUp},
    {u"PAGEDOWN", button::kPageDown},
    {u"COMMAND1", button::kCommand1},
    {u"COMMAND2", button::kCommand1 + 1},
    {u"COMMAND3", button::kCommand1 + 2},
    {u"COMMAND4", button::kCommand1 + 3},
    {u"COMMAND5", button::kCommand1 + 4},
    {u"COMMAND6", button::kCommand1 + 5},
    {u"COMMAND7", button::kCommand1 + 6},
    {u"COMMAND8", button::kCommand1 + 7},
}};

namespace {
std::atomic<SystemSoundHook> g_soundHook{nullptr};
}  // namespace

void SetSystemSoundHook(SystemSoundHook hook) { g_soundHook.store(hook); }

void PlayScreenSound(int32_t slot) {
  if (SystemSoundHook hook = g_soundHook.load()) hook(slot);
}

std::array<CSCNLayer, 3> g_ScnLayers;

// --- the lock ---

CSCNLayer::Guard::Guard(CSCNLayer& layer) : layer_(layer), resume_(layer.env_.vm) {
  layer_.mutex_.lock();
  ++layer_.guardDepth_;
}

// A nested guard leaves the notes for the outermost one. That one takes them out under the mutex
// and acts after unlocking, so sounds and script calls run without this lock held. If the machine
// refuses an owned decision, Rearm puts the key back and the layer waits again.
CSCNLayer::Guard::~Guard() {
  std::vector<int32_t> sounds;
  std::optional<std::pair<uint32_t, int32_t>> owned;
  if (--layer_.guardDepth_ == 0) {
    for (uint32_t key : layer_.endedKeys_) resume_.Add(key);
    layer_.endedKeys_.clear();
    if (layer_.decision_ && layer_.decisionOwnsKey_)
      owned = layer_.decision_;
    else if (layer_.decision_)
      resume_.Note(layer_.decision_->first, uint32_t(layer_.decision_->second));
    layer_.decision_.reset();
    sounds.swap(layer_.sounds_);
  }
  layer_.mutex_.unlock();
  for (int32_t s : sounds) PlayScreenSound(s);
  if (owned && !ResumeScriptIfCurrent(layer_.env_.vm, owned->first, uint32_t(owned->second)))
    layer_.Rearm(owned->first);
  // resume_ goes last: the script is resumed with the mutex let go.
}

CSCNLayer::CSCNLayer(const ScnEnvironment& env) : env_(env) {}

CSCNLayer::~CSCNLayer() {
  for (auto& c : controls_) c->Release();
}

float CSCNLayer::ScreenHeight() const {
  const int32_t h = env_.device.ScreenHeight();
  return h > 0 ? float(h) : 1.0f;
}

void CSCNLayer::PlaySound(int32_t slot) {
  Guard g(*this);
  sounds_.push_back(slot);
}

// The first report clears the stored key, which makes Deciding false for later ones in the same
// pass. The key travels with the decision and is not queued as ended as well.
void CSCNLayer::Report(int32_t target) {
  if (!Deciding()) return;
  state_.store(kDecided);
  decision_.emplace(waitKey_, target);
  waitKey_ = 0;
  SetDirty();
}

void CSCNLayer::Rearm(uint32_t key) {
  Guard g(*this);
  // The mutex was let go since the decision, so another command may have changed the state or
  // stored a new key; then the newer state stands.
  if (state_.load() != kDecided || waitKey_ != 0) return;
  state_.store(kWaiting);
  waitKey_ = key;
}

void CSCNLayer::EndStoredKey() {
  if (waitKey_ != 0) endedKeys_.push_back(waitKey_);
  waitKey_ = 0;
}

void CSCNLayer::StoreKey(uint32_t key) {
  // The same key again must not be queued as ended, since the layer still waits with it.
  if (key == waitKey_) return;
  EndStoredKey();
  waitKey_ = key;
}

bool CSCNLayer::StepFadeIn(uint32_t elapsed) {
  // Adding in 64 bits keeps a large elapsed time from overflowing. With a duration of 500 ms,
  // position 480 and 32 ms elapsed, the sum 512 is cut to 500 and the fade is done; at position
  // 250 the controls stand at 50 percent.
  fadePosition_ = int32_t(std::min<int64_t>(int64_t(fadePosition_) + elapsed, fadeDuration_));
  const bool done = fadeDuration_ <= 0 || fadePosition_ >= fadeDuration_;
  SetFadeAll(done ? 100 : FadePercent());
  SetDirty();
  return done;
}

void CSCNLayer::StepFadeOut(uint32_t elapsed) {
  // Counts down from the duration, so 500 ms less 125 gives 375, or 75 percent. The stored key is
  // left alone at the end; UpdateFades ends it on the next unpaused update, in the hidden state.
  fadePosition_ = int32_t(std::max<int64_t>(int64_t(fadePosition_) - elapsed, 0));
  if (fadeDuration_ <= 0 || fadePosition_ == 0) {
    SetFadeAll(0);
    state_.store(scnstate::kHidden);
  } else {
    SetFadeAll(FadePercent());
  }
  SetDirty();
}

void CSCNLayer::SetFadeAll(int32_t percent) {
  for (auto& c : controls_) c->SetFade(percent);
}

int32_t CSCNLayer::IndexOf(const CControl* c) const {
  if (!c) return -1;
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].get() == c) return int32_t(i);
  return -1;
}

// --- the layer's operations ---

void CSCNLayer::Reset() {
  Guard g(*this);
  ResetLocked();
}

void CSCNLayer::ResetLocked() {
  state_.store(kEmpty);
  capture_ = focus_ = nullptr;
  rightClickPending_ = hoverPending_ = false;
  DropMusicTimeDisplay(controls_);
  for (auto& c : controls_) c->Release();
  controls_.clear();
  loaded_.reset();
  jumpTargets_.clear();
  focusTargets_.clear();
  // A story waiting on this layer under a system script must not hang.
  EndStoredKey();
  SetDirty();
}

int CSCNLayer::Input(uint32_t elapsed, bool paused) {
  Guard g(*this);
  switch (state_.load()) {
    case kWaiting:
      break;
    case kFadingIn:
    case kShown:
    case kDecided:
    case kFadingOut:
      return kInputExclusive;
    default:
      return kInputPassed;
  }
  if (paused) return kInputPassed;
  // A script called on top of the waiting one owns the input until it
  // returns.
  if (waitDepth_ >= 0 && waitDepth_ != env_.vm.Depth()) return kInputPassed;
  return InputWaiting(elapsed);
}

// Once a decision is made the pass ends: later reports in the frame would
// not count.
int CSCNLayer::InputWaiting(uint32_t elapsed) {
  const InputState& in = env_.input;
  auto decided = [this] { return state_.load() != kWaiting; };
  const size_t n = controls_.size();
  const int32_t okTarget = jumpTargets_[n + kScnKeyOk];

  if (hoverPending_) {
    hoverPending_ = false;
    if (focus_) {
      focus_->OnFocus();
    } else {
      for (auto& c : controls_)
        if (c->IsEnabled() && c->HandleMouse(true)) break;
    }
    SetDirty();
    if (decided()) return kInputExclusive;
  }

  if (capture_) {
    capture_->HandleMouse(false);
  } else if (rightClickPending_) {
    // A right click fires OK's label when the button comes up.
    if (!IsDown(in, button::kRight)) {
      rightClickPending_ = false;
      Report(okTarget);
      return kInputExclusive;
    }
  } else {
    const bool left = IsDown(in, button::kLeft);
    // Draw runs the list in reverse, so the control drawn on top is the first to be offered the
    // mouse.
    for (auto& c : controls_)
      if (c->HandleMouse(left)) return kInputExclusive;
    if (okTarget != -1 && IsPressed(in, button::kRight)) rightClickPending_ = true;
  }
  if (decided()) return kInputExclusive;

  // Bound keys come before the focused control's own keys.
  for (int k = 0; k < kScnKeyCount; ++k) {
    const int32_t t = jumpTargets_[n + size_t(k)];
    if (t != -1 && IsPressed(in, g_ScnKeyNames[size_t(k)].button)) {
      Report(t);
      return kInputExclusive;
    }
  }

  if (focus_) {
    focus_->HandleKeys(int32_t(elapsed));
    return kInputExclusive;
  }
  // With no focus, Up enters the list at its last focusable control and Down at its first. Moving
  // the focus may report a focus target, so the decision is tested again before going on.
  if (IsPressed(in, button::kUp))
    if (CControl* c = FirstFocusable(true)) SetFocus(c, true, true);
  if (!decided() && IsPressed(in, button::kDown))
    if (CControl* c = FirstFocusable(false)) SetFocus(c, true, true);
  if (focus_ && !decided()) {
    focus_->OnFocus();
    SetDirty();
  }
  return kInputExclusive;
}

// A pause stops fades and the timeout, but the controls still tick. The state is read after
// UpdateFades, so a layer that has just become hidden is not ticked.
void CSCNLayer::Update(uint32_t elapsed, bool paused) {
  Guard g(*this);
  if (!paused) UpdateFades(elapsed);
  const int32_t s = state_.load();
  if (s >= kFadingIn && s <= kFadingOut)
    for (auto& c : controls_) c->Tick(int32_t(elapsed));
}

// A fade of 0 ms or less ends on the first update, without dividing.
void CSCNLayer::UpdateFades(uint32_t elapsed) {
  switch (state_.load()) {
    case kFadingIn:
      if (StepFadeIn(elapsed)) {
        state_.store(kShown);
        EndStoredKey();
      }
      break;
    case kWaiting:
      if (timeoutMs_ > 0) {
        elapsedMs_ += elapsed;
        // The limit must be passed, not just reached: for 5 seconds a total of 5000 ms still waits
        // and 5001 ends it. The key ends without a target, and the decided state keeps later
        // reports out.
        if (elapsedMs_ > timeoutMs_) {
          state_.store(kDecided);
          EndStoredKey();
          SetDirty();
        }
      }
      break;
    case kFadingOut:
      StepFadeOut(elapsed);
      break;
    case kHidden:
      EndStoredKey();
      break;
    default:
      break;
  }
}

void CSCNLayer::Draw() {
  Guard g(*this);
  const int32_t s = state_.load();
  if (s >= kFadingIn && s <= kFadingOut)
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->Draw();
  dirty_.store(false);
}

bool CSCNLayer::Show(bool on) {
  Guard g(*this);
  const int32_t s = state_.load();
  if (s == kEmpty) return false;
  if (!on) {
    state_.store(kHidden);
    EndStoredKey();
  } else if (s < kShown || s > kFadingOut) {
    // Reached from loaded, fading in and hidden. From shown to fading out the state and its key
    // stay, so showing a waiting layer does not break off its wait.
    SetFadeAll(100);
    state_.store(kShown);
    EndStoredKey();
  }
  SetDirty();
  return true;
}

bool CSCNLayer::FadeIn(int32_t ms, uint32_t key) {
  Guard g(*this);
  fadeDuration_ = ms;
  // On false the key was not stored and remains the caller's to end.
  if (state_.load() == kEmpty) return false;
  fadePosition_ = 0;
  SetFadeAll(0);
  state_.store(kFadingIn);
  StoreKey(key);
  return true;
}

bool CSCNLayer::FadeOut(int32_t ms, uint32_t key) {
  Guard g(*this);
  fadeDuration_ = ms;
  if (state_.load() == kEmpty) return false;
  fadePosition_ = ms;
  SetFadeAll(100);
  state_.store(kFadingOut);
  StoreKey(key);
  return true;
}

bool CSCNLayer::WaitInput(int32_t seconds, uint32_t key, int32_t depth) {
  Guard g(*this);
  if (state_.load() == kEmpty) return false;
  // The product is formed in 64 bits and then clamped: 3,000,000 seconds would be 3,000,000,000 ms
  // and becomes 2,147,483,647. A negative value sets no timeout, like 0, because UpdateFades asks
  // for more than 0.
  timeoutMs_ = std::clamp<int64_t>(int64_t(seconds) * 1000, INT32_MIN, INT32_MAX);
  elapsedMs_ = 0;
  rightClickPending_ = false;
  state_.store(kWaiting);
  StoreKey(key);
  waitDepth_ = depth;
  // The cursor belongs to the game thread: its next Input focuses what the
  // cursor rests on.
  hoverPending_ = true;
  SetDirty();
  return true;
}

void CSCNLayer::OnControlActivated(CControl* control) {
  Guard g(*this);
  const int32_t i = IndexOf(control);
  if (i >= 0 && size_t(i) < jumpTargets_.size() && jumpTargets_[size_t(i)] != -1)
    Report(jumpTargets_[size_t(i)]);
}

void CSCNLayer::SetFocus(CControl* control, bool sound, bool report) {
  Guard g(*this);
  // Compared before focus_ changes, so setting the same control again is silent, though it is
  // still unfocused and focused anew.
  if (sound && control && control != focus_) PlaySound(kCursorSound);
  if (focus_) focus_->OnUnfocus();
  focus_ = control;
  if (!control) return;
  control->OnFocus();
  const int32_t i = IndexOf(control);
  if (report && i >= 0 && size_t(i) < focusTargets_.size() && focusTargets_[size_t(i)] != -1)
    Report(focusTargets_[size_t(i)]);
}

void CSCNLayer::SetFocusByName(std::u16string_view name, bool report) {
  Guard g(*this);
  const int32_t i = FindControl(name);
  if (i >= 0) SetFocus(controls_[size_t(i)].get(), false, report);
}

int32_t CSCNLayer::GetFocusIndex() {
  Guard g(*this);
  return IndexOf(focus_);
}

void CSCNLayer::SetCapture(CControl* control) {
  Guard g(*this);
  capture_ = control;
}

CControl* CSCNLayer::GetCapture() {
  Guard g(*this);
  return capture_;
}

namespace {
bool Focusable(const std::unique_ptr<CControl>& c) { return !c->IsPassive() && c->IsEnabled(); }
}  // namespace

std::vector<CControl*> CSCNLayer::NavigableControls() const {
  std::vector<CControl*> list;
  for (auto& c : controls_)
    if (Focusable(c)) list.push_back(c.get());
  return list;
}

CControl* CSCNLayer::FirstFocusable(bool fromEnd) const {
  if (fromEnd) {
    auto it = std::find_if(controls_.rbegin(), controls_.rend(), Focusable);
    return it != controls_.rend() ? it->get() : nullptr;
  }
  auto it = std::find_if(controls_.begin(), controls_.end(), Focusable);
  return it != controls_.end() ? it->get() : nullptr;
}

void CSCNLayer::BuildNavigation() {
  Guard g(*this);
  const std::vector<CControl*> ring = NavigableControls();
  if (ring.size() < 2) return;
  // The size is added before 1 is taken off so that the unsigned index cannot wrap: with 3
  // controls, i = 0 gets 2 as previous and 1 as next. A later change in which controls are enabled
  // needs another call to relink them.
  for (size_t i = 0; i < ring.size(); ++i)
    ring[i]->SetNeighbours(ring[(i + ring.size() - 1) % ring.size()], ring[(i + 1) % ring.size()]);
}

// --- layouts and bindings ---

int32_t CSCNLayer::LoadLayout(const CFileID& id) {
  {
    Guard g(*this);
    if (loaded_ && loaded_->Equals(id)) {
      capture_ = focus_ = nullptr;
      rightClickPending_ = hoverPending_ = false;
      timeoutMs_ = elapsedMs_ = 0;
      fadeDuration_ = fadePosition_ = 0;
      for (auto& c : controls_) c->OnUnfocus();
      state_.store(kLoaded);
      EndStoredKey();
      SetDirty();
      return 0;
    }
    ResetLocked();
  }
  // Built without the mutex: while the layer is empty the game thread
  // touches no control.
  SCNLayout layout;
  if (const int32_t code = ReadSCNLayout(id, layout)) return code;
  std::vector<std::unique_ptr<CControl>> list;
  list.reserve(layout.records.size() + 1);
  CreateSCNControls(*this, layout, list);
  AddSCNBackControl(*this, layout, list);

  Guard g(*this);
  controls_ = std::move(list);
  // The tables must match the new list before a script binds labels: 10 controls give 26 jump
  // slots and 10 focus slots, unbound at -1.
  jumpTargets_.assign(controls_.size() + kScnKeyCount, -1);
  focusTargets_.assign(controls_.size(), -1);
  BuildNavigation();
  loaded_ = id;
  state_.store(kLoaded);
  SetDirty();
  return 0;
}

void CSCNLayer::SetControlJump(std::u16string_view name, int32_t target) {
  Guard g(*this);
  if (state_.load() == kEmpty) return;
  for (int k = 0; k < kScnKeyCount; ++k) {
    // Key names are tried first, so a control that shares a key's name is passed over.
    if (name == g_ScnKeyNames[size_t(k)].name) {
      jumpTargets_[controls_.size() + size_t(k)] = target;
      return;
    }
  }
  const int32_t i = FindControl(name);
  if (i >= 0) jumpTargets_[size_t(i)] = target;
}

void CSCNLayer::SetFocusTarget(std::u16string_view name, int32_t target) {
  Guard g(*this);
  if (state_.load() == kEmpty) return;
  const int32_t i = FindControl(name);
  if (i >= 0) focusTargets_[size_t(i)] = target;
}

int32_t CSCNLayer::FindControl(std::u16string_view name) {
  Guard g(*this);
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->Name() == name) return int32_t(i);
  return -1;
}

// --- inspection ---

int32_t CSCNLayer::ControlCount() {
  Guard g(*this);
  return int32_t(controls_.size());
}

// The layer owns the control, and the pointer dangles after a reset or the load of another layout,
// so a caller needs a Guard for as long as it uses it.
CControl* CSCNLayer::ControlAt(int32_t i) {
  Guard g(*this);
  return i >= 0 && size_t(i) < controls_.size() ? controls_[size_t(i)].get() : nullptr;
}

CControl* CSCNLayer::Focus() {
  Guard g(*this);
  return focus_;
}

uint32_t CSCNLayer::WaitKey() {
  Guard g(*this);
  return waitKey_;
}

int32_t CSCNLayer::JumpTarget(int32_t slot) {
  Guard g(*this);
  return slot >= 0 && size_t(slot) < jumpTargets_.size() ? jumpTargets_[size_t(slot)] : -1;
}

}  // namespace tovrik
