/*
 * Runs a script's choice screen, from collecting the choices to resuming the script at the chosen
 * target. BeginChoices, AddChoice and WaitForChoice are called in that order; the last builds the
 * controls from a layout file or, if that cannot be read, from built-in ones. An activated button
 * stores its choice's target and starts the fade-out, Input then moves the script to that target,
 * and Update ends the wait key once the layer is hidden. SaveState and LoadState carry the
 * choices, the wait and the fade across a save.
 */
#include "screens/select_layer.h"

#include <algorithm>
#include <cstdlib>

#include "platform/bytes.h"
#include "platform/format.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/scn_factory.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

using namespace scnstate;

CSelectLayer g_SelectLayer;

namespace {

constexpr ControlTypeEntry kChoiceTypes[] = {
    {u"選択肢", ctrl::kText, 0, 0},
    {u"ウィンドウ", ctrl::kButton, 0, 0},
    {nullptr, ctrl::kImage, 0, 0},
};
constexpr size_t kTextPrefix = 3;    // "選択肢"
// Both button names have five UTF-16 units before the number, so one offset serves layout buttons
// and built-in ones.
constexpr size_t kButtonPrefix = 5;  // "ウィンドウ", "WINDO"
constexpr int32_t kOkSe = 0;
constexpr int32_t kChoiceFont = fontsize::kNormal;

// The decimal number after the prefix; -1 without one.
int32_t NumberAfter(std::u16string_view name, size_t prefix) {
  // The prefix is skipped by length, not compared. With a prefix of 3, "選択肢12" gives 12 and "選択肢"
  // gives -1; text after the digits is ignored and large numbers stop at INT32_MAX.
  if (name.size() <= prefix) return -1;
  int64_t n = 0;
  size_t i = prefix;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) n = std::min<int64_t>(n * 10 + (name[i] - u'0'), INT32_MAX);
  return i == prefix ? -1 : int32_t(n);
}

int32_t Var(sysvar::Index i) { return g_SystemVariables[i].load(); }

}  // namespace

CSelectLayer::CSelectLayer(const ScnEnvironment& env) : CSCNLayer(env) {}
CSelectLayer::~CSelectLayer() { fallback_.Release(); }

std::span<const ControlTypeEntry> CSelectLayer::ControlTypeTable() const { return kChoiceTypes; }

bool CSelectLayer::Create() {
  for (auto& l : layoutCache_) l.reset();
  hiddenWithWindow_.store(false);
  return true;
}

void CSelectLayer::Destroy() {
  Reset();
  Guard g(*this);
  for (auto& l : layoutCache_) l.reset();
}

// For callers that hold the layer's mutex. A capacity of 0 marks the layer as having no choice
// block, which GetStateSize and SaveState test. The button pointers are cleared too, because
// controls_ owns what they point to. The cached layouts stay for the next choice.
void CSelectLayer::ResetChoices() {
  ResetLocked();
  choices_.clear();
  capacity_ = 0;
  chosen_ = -1;
  restoredDecision_ = false;
  fallback_.Release();
  fallbackButtons_.clear();
}

void CSelectLayer::Reset() {
  Guard g(*this);
  ResetChoices();
}

// --- the script's side ---

void CSelectLayer::BeginChoices(int32_t count, int32_t group, const ScriptKey& key) {
  Guard g(*this);
  ResetChoices();
  // A negative count becomes 0; AddChoice then refuses every choice and WaitForChoice returns
  // false.
  capacity_ = std::clamp(count, 0, kMaxCapacity);
  choices_.reserve(size_t(capacity_));
  hiddenWithWindow_.store(false);
  scriptKey_ = key;
  selectPoint_ = group;
  readMarks_ = FindScriptReadMarks(key);
}

void CSelectLayer::AddChoice(std::u16string_view text, uint32_t target) {
  Guard g(*this);
  if (int32_t(choices_.size()) >= capacity_) return;
  choices_.push_back({std::u16string(text), target});
}

bool CSelectLayer::WaitForChoice(uint32_t key, int32_t depth) {
  Guard g(*this);
  // Nothing is built or waited for without choices. LoadChoiceLayout depends on this, as it uses
  // the count minus one as an index.
  if (choices_.empty()) return false;
  BuildScreen();
  const int32_t mode = Var(sysvar::MesSkipMode);
  if ((mode == 1 && Var(sysvar::FSkipCont) != 0) || (mode == 2 && Var(sysvar::RSkipCont) != 0) ||
      (mode == 3 && Var(sysvar::AutoCont) != 0))
    g_SystemVariables[sysvar::MesSkipMode].store(0);
  waitDepth_ = depth;
  hiddenWithWindow_.store(false);
  state_.store(kLoaded);
  FadeIn(Var(sysvar::FadeTime3), key);
  pulseTimer_ = 0;
  return true;
}

void CSelectLayer::HideChoices() {
  Guard g(*this);
  if (state_.load() != kEmpty) state_.store(kHidden);
}

// --- building the screen ---

uint32_t CSelectLayer::History() const { return GetChoiceWord(readMarks_, selectPoint_); }

int32_t CSelectLayer::ChoiceStyle(uint32_t history, int32_t k) const {
  // The history word has one bit per choice, and the mask keeps the shift below 32: index 2 reads
  // bit 2, and index 32 reads bit 0 again.
  const bool taken = Var(sysvar::SelLogReadView) != 0 && (history >> (k & 31) & 1) != 0;
  return taken ? textstyle::kChosenChoice : textstyle::kChoice;
}

void CSelectLayer::BuildScreen() {
  ResetLocked();
  fallback_.Release();
  fallbackButtons_.clear();
  if (LoadChoiceLayout() != 0) {
    ResetLocked();
    BuildFallbackChoices();
  }
  // Both arrays are sized from the finished control list, so this has to come after either way of
  // building it. The extra jump slots are for the keys.
  jumpTargets_.assign(controls_.size() + kScnKeyCount, -1);
  focusTargets_.assign(controls_.size(), -1);
  BuildNavigation();
  state_.store(kLoaded);
  SetDirty();
}

int32_t CSelectLayer::LoadChoiceLayout() {
  const int32_t count = int32_t(choices_.size());
  std::optional<SCNLayout> temporary;
  // One to seven choices use cache slots 0 to 6; eight or more go into the temporary and are read
  // from the file each time. Three choices use slot 2 and the file select3.scn. A failed read
  // leaves the slot empty, so the next screen tries the file again.
  std::optional<SCNLayout>& entry = count < 8 ? layoutCache_[size_t(count - 1)] : temporary;
  if (!entry) {
    SCNLayout layout;
    const std::u16string name = u"window\\select" + std::u16string(Format(u"%d", count)) + u".scn";
    ++layoutReads_;
    if (const int32_t code = ReadSCNLayout(CFileID(u"system", name), layout)) return code;
    entry = std::move(layout);
  }
  std::vector<std::unique_ptr<CControl>> list;
  CreateSCNControls(*this, *entry, list);
  AddSCNBackControl(*this, *entry, list);
  controls_ = std::move(list);
  const uint32_t history = History();
  for (auto& c : controls_) {
    if (c->GetType() != ctrl::kText) continue;
    // Numbers in the layout count from 0: "選択肢0" shows the first choice. A text control with no
    // number, or one past the last choice, gets no text here.
    const int32_t k = NumberAfter(c->Name(), kTextPrefix);
    if (k >= 0 && k < count)
      static_cast<CTextControl*>(c.get())->SetText(choices_[size_t(k)].text.c_str(), ChoiceStyle(history, k), kChoiceFont);
  }
  return 0;
}

bool CSelectLayer::BuildFallbackChoices() {
  const int32_t W = g_SystemSetting.screenWidth, H = g_SystemSetting.screenHeight;
  const int32_t count = int32_t(choices_.size());
  const int32_t w = int32_t(int64_t(W) * 6 / 10);
  const int32_t h = g_SystemSetting.fontSizes[size_t(kChoiceFont)] + 4;
  // Translucent black above, translucent red below: the unfocused and the
  // focused halves of every button.
  if (!fallback_.Create(1, 2, gfx::Format::kA8R8G8B8)) return false;
  const gfx::Rect top{0, 0, 1, 1}, bottom{0, 1, 1, 2};
  FillTexture(0x80000000, fallback_, &top);
  FillTexture(0xC0FF0000, fallback_, &bottom);
  const uint32_t history = History();
  const int64_t left = (int64_t(W) - w) / 2;
  // Centres the column of rows, each h high with a gap of 2. On a 1280 by 720 screen with a font
  // size of 26, w is 768, left is 256 and h is 30; three choices start at (720 - 96) / 2 = 312 and
  // follow at 344 and 376.
  int64_t y = (int64_t(H) - int64_t(h + 2) * count) / 2;
  for (int32_t i = 0; i < count; ++i, y += h + 2) {
    const PixelRect rect{int32_t(left), SaturateInt32(y), SaturateInt32(left + w), SaturateInt32(y + h)};
    auto text = std::make_unique<CTextControl>(this);
    SCNControlRecord r;
    r.name = u"STR";
    r.pos = rect;
    r.alpha = 255;
    if (text->Init(r)) text->SetText(choices_[size_t(i)].text.c_str(), ChoiceStyle(history, i), kChoiceFont);
    controls_.push_back(std::move(text));
    auto button = std::make_unique<CBtnControl>(this);
    std::u16string name = u"WINDO";
    if (i < 10) name += char16_t(u'0' + i);
    button->Create(name);
    button->SetNormalPicture(255, &fallback_, {0, 0, 1, 0.5f});
    button->SetFocusPicture(255, &fallback_, {0, 0.5f, 1, 1});
    button->SetRect(rect);
    // The raw pointer is noted before ownership moves to controls_. One is added per choice in
    // order, so its index is the choice number that OnControlActivated looks up.
    fallbackButtons_.push_back(button.get());
    controls_.push_back(std::move(button));
  }
  return true;
}

// --- the frame ---

int CSelectLayer::Input(uint32_t elapsed, bool paused) {
  std::optional<uint32_t> position;
  uint32_t key = 0;
  int r;
  {
    Guard g(*this);
    r = InputLocked(elapsed, paused);
    // The swap empties position_, so each decision moves the script once.
    position.swap(position_);
    key = waitKey_;
  }
  // The target is set with the layer's mutex let go, while the script
  // still waits on this screen's key; it resumes once the fade-out ends.
  if (position) MoveScriptIfCurrent(env_.vm, key, *position);
  return r;
}

int CSelectLayer::InputLocked(uint32_t elapsed, bool paused) {
  if (paused || state_.load() != kWaiting || hiddenWithWindow_.load()) return kInputPassed;
  // A negative waitDepth_ accepts input at any call depth; otherwise the script must be at the
  // depth where the wait began.
  if (waitDepth_ >= 0 && waitDepth_ != env_.vm.Depth()) return kInputPassed;
  const InputState& in = env_.input;
  if (capture_) {
    capture_->HandleMouse(false);
  } else {
    for (auto& c : controls_)
      if (c->IsEnabled() && c->HandleMouse(false)) return kInputTaken;
  }
  // Mouse handling can reach OnControlActivated and end the wait, after which the keys must not
  // act on this screen.
  if (state_.load() != kWaiting) return kInputTaken;
  const bool up = IsPressed(in, button::kUp), down = IsPressed(in, button::kDown);
  if (focus_) {
    focus_->HandleKeys(int32_t(elapsed));
  } else if (up || down) {
    // Choices bind no focus labels: nothing to report.
    if (CControl* target = FirstFocusable(up)) {
      SetFocus(target, true, false);
      SetDirty();
    }
  }
  return up || down ? kInputExclusive : kInputTaken;
}

void CSelectLayer::OnControlActivated(CControl* control) {
  Guard g(*this);
  // Leaving kWaiting below makes this check refuse a second activation, so the first decision
  // stands.
  if (!control || state_.load() != kWaiting) return;
  int32_t k = NumberAfter(control->Name(), kButtonPrefix);
  // Built-in buttons past the tenth have no digit: their place tells.
  if (!fallbackButtons_.empty()) {
    auto it = std::find(fallbackButtons_.begin(), fallbackButtons_.end(), control);
    if (it != fallbackButtons_.end()) k = int32_t(it - fallbackButtons_.begin());
  }
  if (k < 0 || k >= int32_t(choices_.size())) return;
  PlaySound(kOkSe);
  chosen_ = k;
  position_ = choices_[size_t(k)].value;
  state_.store(kFadingOut);
  // No new duration is set: the fade-out starts from the full length of the one already in force.
  fadePosition_ = fadeDuration_;
  SetDirty();
}

void CSelectLayer::Update(uint32_t elapsed, bool paused) {
  Guard g(*this);
  const int32_t s0 = state_.load();
  if (s0 == kEmpty) return;
  // Advanced before the pause check, so the focused control keeps pulsing while the game is
  // paused.
  pulseTimer_ += int32_t(elapsed);
  if (pulseTimer_ > 1000) pulseTimer_ -= 1000;
  if (focus_ && s0 == kWaiting) {
    // The fade runs down and up again over 1000 ms: 0 gives 100, 500 gives 0 and 750 gives 50.
    focus_->SetFade(std::abs(pulseTimer_ - 500) * 100 / 500);
    SetDirty();
  }
  if (paused) return;
  for (auto& c : controls_) c->Tick(int32_t(elapsed));
  switch (state_.load()) {
    case kFadingIn:
      if (StepFadeIn(elapsed)) {
        // Set directly, not through SetFocus: a block restored mid-fade has
        // focused this control already and it must not be unfocused first.
        if (CControl* first = FirstFocusable(false)) {
          focus_ = first;
          first->OnFocus();
          first->SetFade(std::abs(pulseTimer_ - 500) * 100 / 500);
        }
        state_.store(kWaiting);
      }
      break;
    case kFadingOut:
      StepFadeOut(elapsed);
      break;
    default:
      break;
  }
  if (state_.load() != kHidden) return;
  // The wait key is ended only for a decision made here or restored from a save. HideChoices
  // before any decision leaves chosen_ at -1, so the screen is cleared without resuming the
  // script. The mark and the key are taken care of before ResetChoices, which clears chosen_.
  const bool decided = chosen_ >= 0 && chosen_ < int32_t(choices_.size());
  const bool resume = decided || restoredDecision_;
  if (decided) MarkChoiceTaken(readMarks_, selectPoint_, chosen_);
  const uint32_t key = waitKey_;
  waitKey_ = 0;
  ResetChoices();
  if (resume) EndKeyLater(key);
}

void CSelectLayer::Draw() {
  if (hiddenWithWindow_.load()) {
    dirty_.store(false);
    return;
  }
  CSCNLayer::Draw();
}

// --- the save block ---

uint32_t CSelectLayer::GetStateSize() {
  Guard g(*this);
  if (capacity_ == 0) return 4;
  // Must match SaveState: twelve 32-bit fields make 48 bytes and the script key 32. Each choice
  // adds its padded text and 8 bytes more.
  size_t size = 48 + 32;
  for (const auto& c : choices_) size += 8 + 2 * PaddedText16Units(c.text.size());
  return uint32_t(size);
}

uint32_t CSelectLayer::SaveState(ByteWriter& out) {
  Guard g(*this);
  const size_t start = out.Size();
  if (capacity_ == 0) {
    out.U32(0);
    return 4;
  }
  // Holds the place of the block length, which is filled in at the end and does not count its own
  // four bytes.
  out.U32(0);
  out.U32(uint32_t(capacity_));
  out.U32(uint32_t(selectPoint_));
  out.Bytes(scriptKey_.data(), scriptKey_.size());
  out.U32(uint32_t(choices_.size()));
  for (const auto& c : choices_) {
    out.PaddedText16(c.text);
    out.U32(c.value);
  }
  out.U32(uint32_t(state_.load()));
  out.U32(uint32_t(timeoutMs_));
  out.U32(uint32_t(elapsedMs_));
  out.U32(waitKey_);
  out.U32(uint32_t(fadeDuration_));
  out.U32(uint32_t(fadePosition_));
  out.U32(hiddenWithWindow_.load() ? 1 : 0);
  out.U32(uint32_t(waitDepth_));
  const size_t total = out.Size() - start;
  StoreU32(out.Data().data() + start, uint32_t(total - 4));
  return uint32_t(total);
}

bool ParseSelectBlock(const uint8_t* data, size_t size, SelectRecord& r) {
  ByteReader in(data, size);
  const uint32_t rest = in.U32();
  if (!in.Ok() || rest > in.Remaining()) return false;
  // A second reader limited to the stated length keeps the fields from running into whatever
  // follows the block. Bytes left over after the last field are accepted.
  ByteReader b(in.Current(), rest);
  r.capacity = b.I32();
  r.selectPoint = b.I32();
  b.Bytes(r.scriptKey.data(), r.scriptKey.size());
  const int32_t count = b.I32();
  // The count is checked before the loop, so a damaged block cannot ask for more choices than the
  // capacity allows. On false, r may be partly filled.
  if (!b.Ok() || r.capacity < 0 || r.capacity > CSelectLayer::kMaxCapacity || count < 0 || count > r.capacity)
    return false;
  r.choices.clear();
  for (int32_t i = 0; i < count; ++i) {
    SelectRecord::Choice c;
    if (!ReadPaddedText16(b, c.text)) return false;
    c.value = b.U32();
    if (!b.Ok()) return false;
    r.choices.push_back(std::move(c));
  }
  r.state = b.I32();
  r.timeout = b.I32();
  r.waited = b.I32();
  r.key = b.U32();
  r.fadeDuration = b.I32();
  r.fadeElapsed = b.I32();
  r.hidden = b.I32();
  r.depth = b.I32();
  return b.Ok() && r.state >= 0 && r.state <= 7;
}

bool CSelectLayer::CheckBlock(const uint8_t* data, size_t size) {
  // A length of 0 is the form SaveState writes for a layer without choices, so it is valid
  // although ParseSelectBlock would find no fields in it.
  if (size >= 4 && LoadU32(data) == 0) return true;
  SelectRecord r;
  return ParseSelectBlock(data, size, r);
}

void CSelectLayer::LoadState(ByteReader& in) {
  const uint8_t* block = nullptr;
  size_t size = 0;
  SelectRecord r;
  if (!TakeStateBlock(in, block, size) || !ParseSelectBlock(block, size, r)) return;
  // Keys handed out later must not meet the restored ones.
  env_.vm.KeepKeysPast(r.key);
  Guard g(*this);
  scriptKey_ = r.scriptKey;
  if (r.capacity <= 0) return;
  // BeginChoices and AddChoice lock the layer again under the guard above, so the mutex has to
  // allow nesting in one thread.
  BeginChoices(r.capacity, r.selectPoint, r.scriptKey);
  for (const auto& c : r.choices) AddChoice(c.text, c.value);
  // There is no screen to decide on, so the restored key is ended to keep the script from waiting
  // on it.
  if (choices_.empty() || r.state == kEmpty) {
    EndKeyLater(r.key);
    return;
  }
  BuildScreen();
  // The saved values go in after BuildScreen, which resets the layer and sets the state to
  // kLoaded.
  state_.store(r.state);
  timeoutMs_ = r.timeout;
  elapsedMs_ = r.waited;
  waitKey_ = r.key;
  fadeDuration_ = r.fadeDuration;
  fadePosition_ = r.fadeElapsed;
  hiddenWithWindow_.store(r.hidden != 0);
  waitDepth_ = r.depth;
  // Saved during the decision's fade-out: the target is in the restored
  // call stack already; the key is resumed once the fade ends.
  restoredDecision_ = r.state == kFadingOut || r.state == kDecided || r.state == kHidden;
  // A waiting screen is fully shown. Other states take the percentage of the restored fade, asked
  // for only when the duration is above 0; otherwise the controls start at 0.
  SetFadeAll(r.state == kWaiting ? 100 : fadeDuration_ > 0 ? FadePercent() : 0);
  if (CControl* first = FirstFocusable(false)) {
    focus_ = first;
    first->OnFocus();
  }
}

}  // namespace tovrik
