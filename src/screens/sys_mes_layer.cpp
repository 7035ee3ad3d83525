/*
 * Runs one input pass of the dialog and links its controls for keyboard movement. Outside the
 * waiting state Input only reports whether it takes the input. While waiting it offers the mouse
 * to the controls, then the keys to the focused control, and picks a focus itself only when there
 * is none.
 */
#include "screens/sys_mes_layer.h"

#include <algorithm>

namespace tovrik {

using namespace scnstate;

CSysMesLayer g_SysMesLayer;

CSysMesLayer::CSysMesLayer(const ScnEnvironment& env) : CSCNLayer(env) { decisionOwnsKey_ = true; }

int CSysMesLayer::Input(uint32_t elapsed, bool paused) {
  Guard g(*this);
  if (paused) return kInputPassed;
  switch (state_.load()) {
    case kWaiting:
      break;
    case kShown:
    case kDecided:
    case kFadingOut:
      return kInputExclusive;
    default:  // also while fading in
      return kInputPassed;
  }
  // The mouse is never forced here: a wait begins with no hover test.
  hoverPending_ = false;
  // While a script called on top holds the machine, the player may move
  // the focus but decide nothing.
  const uint32_t key = waitKey_;
  // A zero wait key counts as held too. The flag lasts for this pass only: release clears it on
  // every way out.
  decisionsHeld_ = key == 0 || key != env_.vm.PublishedWaitKey();
  struct Release {
    bool& held;
    ~Release() { held = false; }
  } release{decisionsHeld_};
  auto decided = [this] { return state_.load() != kWaiting; };

  if (capture_) {
    capture_->HandleMouse(false);
  } else {
    for (auto& c : controls_)
      if (c->HandleMouse(false)) return kInputExclusive;
  }
  // The result of the capturing control is not looked at, so a decision it made shows only in the
  // state.
  if (decided()) return kInputExclusive;

  if (focus_) {
    focus_->HandleKeys(int32_t(elapsed));
    return kInputExclusive;
  }
  const InputState& in = env_.input;
  auto focusable = [](const std::unique_ptr<CControl>& c) { return !c->IsPassive(); };
  if (IsPressed(in, button::kUp) || IsPressed(in, button::kLeftArrow)) {
    auto it = std::find_if(controls_.begin(), controls_.end(), focusable);
    if (it != controls_.end()) {
      PlaySound(kCursorSound);
      focus_ = it->get();
    }
  }
  if (IsPressed(in, button::kDown) || IsPressed(in, button::kRightArrow)) {
    auto it = std::find_if(controls_.rbegin(), controls_.rend(), focusable);
    if (it != controls_.rend()) {
      PlaySound(kCursorSound);
      focus_ = it->get();
    }
  }
  // focus_ was null above, so this one is new; with UP and DOWN together the last control wins.
  if (focus_) {
    focus_->OnFocus();
    SetDirty();
  }
  return kInputExclusive;
}

void CSysMesLayer::BuildNavigation() {
  Guard g(*this);
  const std::vector<CControl*> list = NavigableControls();
  if (list.size() < 2) return;
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetNeighbours(i > 0 ? list[i - 1] : nullptr, i + 1 < list.size() ? list[i + 1] : nullptr);
}

}  // namespace tovrik
