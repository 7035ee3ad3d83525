/*
 * Keeps the latest message lines (text, speaker name, voice) in a fixed ring and shows them on a
 * scrolling log screen. A name or voice waits in the store until Add joins it with the text, so it
 * must be set before that call. The screen addresses lines by age, 0 being the newest: Open maps
 * the layer's controls to rows and places the first window, Input and the scroll bar move
 * selectedAge_ and offsetAge_, and RefreshRows fills the rows from the store. The store has its
 * own mutex, while the screen's state is changed under the layer's Guard.
 */
#include "screens/mes_log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "render/font.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/mes_text_box.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

MesLogStore g_MesLog;
CMesLogLayer g_MesLogLayer;

// --- the store ---

void MesLogStore::Init(int32_t capacity) {
  // A negative capacity becomes 0, and with no slots Add keeps nothing.
  std::lock_guard l(mutex_);
  entries_.assign(size_t(std::max(capacity, 0)), MesLogEntry{});
  count_ = writeIndex_ = 0;
  pendingName_.reset();
  pendingVoice_.reset();
}

// Leaves the capacity at 0, so lines are dropped until Init runs again; Clear empties the entries
// but keeps the slots.
void MesLogStore::Free() {
  std::lock_guard l(mutex_);
  entries_.clear();
  entries_.shrink_to_fit();
  count_ = writeIndex_ = 0;
  pendingName_.reset();
  pendingVoice_.reset();
}

void MesLogStore::Clear() {
  std::lock_guard l(mutex_);
  for (MesLogEntry& e : entries_) e = MesLogEntry{};
  count_ = writeIndex_ = 0;
  pendingName_.reset();
  pendingVoice_.reset();
}

// No value forgets the waiting name, while an empty view still counts as a name: Add then makes an
// entry even without text.
void MesLogStore::SetPendingName(std::optional<std::u16string_view> name) {
  std::lock_guard l(mutex_);
  if (name)
    pendingName_.emplace(*name);
  else
    pendingName_.reset();
}

void MesLogStore::SetPendingVoice(const CFileID* voice) {
  std::lock_guard l(mutex_);
  if (voice)
    pendingVoice_ = *voice;
  else
    pendingVoice_.reset();
}

std::optional<CFileID> MesLogStore::PendingVoice() const {
  std::lock_guard l(mutex_);
  return pendingVoice_;
}

void MesLogStore::Add(int32_t length, const char16_t* text) {
  std::lock_guard l(mutex_);
  // A waiting name or voice is enough for an entry without text; only when all three are absent is
  // nothing added.
  if (!pendingName_ && !pendingVoice_ && (length <= 0 || !text)) return;
  if (entries_.empty()) return;
  const int32_t capacity = int32_t(entries_.size());
  MesLogEntry& slot = entries_[size_t(writeIndex_)];
  // In a full ring the slot at writeIndex_ holds the oldest entry, which is overwritten. Lowering
  // the count here cancels the increment below, so it stays at the capacity.
  if (count_ >= capacity) --count_;
  slot = MesLogEntry{};
  slot.name = std::move(pendingName_);
  slot.voice = std::move(pendingVoice_);
  // A moved-from optional still has a value, so without these resets the next line would count as
  // having a name or voice.
  pendingName_.reset();
  pendingVoice_.reset();
  if (length > 0 && text) slot.text.emplace(text, size_t(length));
  ++count_;
  writeIndex_ = (writeIndex_ + 1) % capacity;
}

int32_t MesLogStore::Count() const {
  std::lock_guard l(mutex_);
  return count_;
}

int32_t MesLogStore::Capacity() const {
  std::lock_guard l(mutex_);
  return int32_t(entries_.size());
}

std::optional<MesLogEntry> MesLogStore::Entry(int32_t age) const {
  std::lock_guard l(mutex_);
  if (age < 0 || age >= count_ || entries_.empty()) return std::nullopt;
  const int32_t capacity = int32_t(entries_.size());
  // writeIndex_ is the next slot to fill, so the newest entry lies one before it. With capacity 4
  // and writeIndex_ 1, age 0 gives (1 - 1 + 4) % 4 = 0 and age 1 gives (1 - 2 + 4) % 4 = 3,
  // wrapping to the end.
  return entries_[size_t((writeIndex_ - (age + 1) % capacity + capacity) % capacity)];
}

void SetMesLogName(std::optional<std::u16string_view> name) { g_MesLog.SetPendingName(name); }
void SetMesLogVoiceFile(const CFileID& voice) { g_MesLog.SetPendingVoice(&voice); }
void AddMesLogEntry(int32_t length, const char16_t* text) { g_MesLog.Add(length, text); }
void ClearMesLog() { g_MesLog.Clear(); }
void FreeMesLog() { g_MesLog.Free(); }

namespace {
std::atomic<IVoicePort*> g_voicePort{nullptr};
}  // namespace

void SetVoicePort(IVoicePort* port) { g_voicePort.store(port); }
IVoicePort* GetVoicePort() { return g_voicePort.load(); }

// Fills the whole texture before drawing, so a null or empty name leaves it blank instead of
// showing the previous speaker.
void DrawSpeakerName(CTextControl& control, const char16_t* name, int32_t placement) {
  TextureRecord& rec = control.MutableTexture();
  if (!rec.texture) return;
  FillTexture(0, rec, nullptr);
  if (name && *name) {
    const int32_t font = fontsize::kNormal;
    const int32_t width = EstimateTextWidth(name, 0, g_SystemSetting.fontSizes[size_t(font)]);
    // Placement 0 is left and 2 is right, each with a one pixel margin; other values centre. For a
    // 200 wide texture and a 60 wide name x is 1, 139 or 70. The result can be negative when the
    // name is wider than the texture.
    const int64_t x = placement == 0 ? 1 : placement == 2 ? int64_t(rec.width) - width - 1 : (int64_t(rec.width) - width) / 2;
    const TextStyle& s = g_SystemSetting.textStyles[size_t(textstyle::kName)];
    control.Owner()->Fonts().DrawText(font, rec, name, SaturateInt32(x), 1, s.color, s.effect, s.effectColor);
  }
  control.Owner()->SetDirty();
}

// --- the log screen ---

namespace {

// The order matters: Open uses the index of the first five rows as the kind in rowControls_, which
// RowControl reads back, and kScrollRow is an index here too. The null prefix ends the table.
constexpr ControlTypeEntry kLogTypes[] = {
    {u"ログ", ctrl::kImage, 0, 0},   {u"名前", ctrl::kText, 0, 0},       {u"テキスト", ctrl::kText, 0, 0},
    {u"ボイス", ctrl::kImage, 0, 0}, {u"背景", ctrl::kImage, 0, 0},      {u"顔", ctrl::kImage, 0, 0},
    {u"スクロール", ctrl::kScrollBar, 0, 0}, {u"戻る", ctrl::kButton, 0, 0}, {nullptr, ctrl::kImage, 0, 0},
};
constexpr int32_t kScrollRow = 6;
constexpr int32_t kCursorSe = 2;
constexpr int32_t kPageSe = 5;

// The row a name belongs to in the log's table, -1 for none.
int32_t LogRow(std::u16string_view name) {
  // The row is the distance from the table's start, so the lookup has to return a reference into
  // kLogTypes itself, not a copy.
  const ControlTypeEntry& e = LookupControlTypeIn(kLogTypes, name);
  return e.prefix ? int32_t(&e - kLogTypes) : -1;
}

// The decimal number after the prefix (0 when none).
int32_t NumberAfter(std::u16string_view name, size_t prefix) {
  int64_t n = 0;
  for (size_t i = prefix; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
    n = std::min<int64_t>(n * 10 + (name[i] - u'0'), INT32_MAX);
  return int32_t(n);
}

int32_t FadeTime3() { return g_SystemVariables[sysvar::FadeTime3].load(); }

}  // namespace

CMesLogLayer::CMesLogLayer(const ScnEnvironment& env, MesLogStore& store) : CSCNLayer(env), store_(store) {}

std::span<const ControlTypeEntry> CMesLogLayer::ControlTypeTable() const { return kLogTypes; }

// Null covers a kind or slot out of range, a part the screen lacks and a slot Open emptied, so
// callers must test the result.
CControl* CMesLogLayer::RowControl(int32_t kind, int32_t slot) const {
  if (kind < 0 || kind >= 5 || slot < 0 || size_t(slot) >= rowControls_[kind].size()) return nullptr;
  return rowControls_[kind][size_t(slot)];
}

// The row and scroll bar pointers are borrowed from controls_, so they must be dropped whenever
// the controls are released. closeKey_ is left alone for the callers to handle.
void CMesLogLayer::ResetRows() {
  for (auto& a : rowControls_) a.clear();
  scrollBar_ = nullptr;
  rows_ = visibleRows_ = 0;
  selectedAge_ = offsetAge_ = pendingReplayAge_ = -1;
  voiceStarted_ = rightLatch_ = false;
}

void CMesLogLayer::Reset() {
  Guard g(*this);
  ResetLocked();
  ResetRows();
  closeKey_ = 0;
}

// Needs the layer's controls already loaded, since the number of rows is the number of controls
// whose name begins with the highlight prefix. The key is held until the screen has faded out.
bool CMesLogLayer::Open(uint32_t key) {
  Guard g(*this);
  ResetRows();
  closeKey_ = key;
  blinkTimer_ = 0;
  for (auto& c : controls_)
    if (c->Name().starts_with(u"ログ")) ++rows_;
  for (auto& a : rowControls_) a.assign(size_t(rows_), nullptr);
  for (auto& c : controls_) {
    const int32_t row = LogRow(c->Name());
    if (row == kScrollRow) {
      scrollBar_ = c.get();
    } else if (row >= 0 && row < 5) {
      // Numbers run against age: with 4 rows, number 3 is slot 0, the newest line, and number 0 is
      // slot 3. A number of 4 or more gives a negative slot and is ignored.
      const int32_t slot = rows_ - 1 - NumberAfter(c->Name(), std::u16string_view(kLogTypes[row].prefix).size());
      if (slot >= 0) rowControls_[row][size_t(slot)] = c.get();
    }
  }
  const int32_t count = store_.Count();
  if (auto* bar = dynamic_cast<CVScrollControl*>(scrollBar_)) {
    // The bar's value runs opposite to age: it is count - rows - offsetAge_. With 10 entries and 4
    // rows it starts at 6 for the newest window, and 0 is the oldest.
    bar->SetEnabled(count > rows_);
    bar->SetRange(0, count, rows_);
    bar->UpdateThumb();
    bar->SetValue(count - rows_);
  }
  visibleRows_ = rows_;
  if (count < rows_) {
    // With fewer entries than rows the spare slots are disabled and their pointers cleared, so
    // later refreshes cannot enable them again.
    for (int32_t s = count; s < rows_; ++s)
      for (auto& a : rowControls_) {
        if (a[size_t(s)]) a[size_t(s)]->SetEnabled(false);
        a[size_t(s)] = nullptr;
      }
    visibleRows_ = count;
  }
  selectedAge_ = offsetAge_ = count > 0 ? 0 : -1;
  RefreshRows();
  FadeIn(FadeTime3(), 0);
  return true;
}

void CMesLogLayer::RefreshRows() {
  // Faces are matched by full name rather than by slot, so all are turned off first; otherwise the
  // previous window's faces would remain.
  for (auto& c : controls_)
    if (c->Name().starts_with(u"顔")) c->SetEnabled(false);
  for (int32_t s = 0; s < visibleRows_; ++s) {
    const std::optional<MesLogEntry> e = store_.Entry(offsetAge_ + s);
    if (auto* name = dynamic_cast<CTextControl*>(RowControl(kName, s))) {
      const bool has = e && e->name;
      if (has) DrawSpeakerName(*name, e->name->c_str(), g_SystemSetting.backlogNamePlacement);
      name->SetEnabled(has);
    }
    if (e && e->name && !e->name->empty()) {
      // The name looked for is the prefix, the row number and the speaker's name. With 4 rows,
      // slot 0 looks for number 3, the same reversed numbering as in Open.
      std::u16string face = u"顔";
      face += char16_t(u'0' + (rows_ - 1 - s));
      face += *e->name;
      for (auto& c : controls_)
        if (c->Name() == face) c->SetEnabled(true);
    }
    if (auto* text = dynamic_cast<CTextControl*>(RowControl(kText, s))) {
      const bool has = e && e->text;
      if (has) {
        CMesTextBox box(env_.fonts);
        box.Attach(&text->MutableTexture());
        box.AppendText(int32_t(std::min<size_t>(e->text->size(), CMesTextBox::kMaxText)), e->text->c_str(), 0);
        box.DrawStep(false, false);
      }
      text->SetEnabled(has);
    }
    if (CControl* v = RowControl(kVoiceMark, s)) v->SetEnabled(e && e->voice);
    if (CControl* b = RowControl(kBackground, s)) b->SetEnabled(true);
    if (CControl* h = RowControl(kHighlight, s)) h->SetEnabled(offsetAge_ + s == selectedAge_);
  }
  SetDirty();
}

void CMesLogLayer::MarkSelection() {
  PlaySound(kCursorSe);
  for (int32_t s = 0; s < visibleRows_; ++s)
    if (CControl* h = RowControl(kHighlight, s)) h->SetEnabled(offsetAge_ + s == selectedAge_);
}

// Moves the window only as far as needed to bring the age into view, and otherwise just moves the
// highlight. The age must be an existing entry's, which Input ensures by clamping.
void CMesLogLayer::Select(int32_t age) {
  if (age == selectedAge_) return;
  selectedAge_ = age;
  SetDirty();
  // 500 is the point of the blink cycle where Update computes a fade of 0, so each new selection
  // starts from the same phase.
  blinkTimer_ = 500;
  auto* bar = scrollBar_;
  if (age < offsetAge_) {
    if (bar) bar->SetValue(bar->GetValue() + (offsetAge_ - age));
    PlaySound(kCursorSe);
    offsetAge_ = age;
    RefreshRows();
  } else if (age > offsetAge_ + visibleRows_ - 1) {
    // Going older lowers the bar by the same distance the window moves. With 4 rows visible at
    // offset 0, age 4 changes the value by 0 + 4 - 1 - 4 = -1 and the offset becomes 1.
    if (bar) bar->SetValue(bar->GetValue() + (offsetAge_ + visibleRows_ - 1 - age));
    PlaySound(kCursorSe);
    offsetAge_ = age - visibleRows_ + 1;
    RefreshRows();
  } else {
    MarkSelection();
  }
}

// An age without an entry or a voice does nothing, so Input may pass the -1 of an empty log.
void CMesLogLayer::Replay(int32_t age) {
  const std::optional<MesLogEntry> e = store_.Entry(age);
  if (!e || !e->voice) return;
  if (IVoicePort* port = GetVoicePort()) port->ReplayVoice(*e->voice);
  voiceStarted_ = true;
}

void CMesLogLayer::Close() {
  PlaySound(kPageSe);
  if (voiceStarted_)
    if (IVoicePort* port = GetVoicePort()) port->FadeOutVoice(FadeTime3());
  FadeOut(FadeTime3(), 0);
}

// Passes input on when the screen is empty, only loaded, or paused while waiting; during the fades
// it swallows input without acting on it.
int CMesLogLayer::Input(uint32_t, bool paused) {
  Guard g(*this);
  const int32_t s = state_.load();
  if (s == scnstate::kEmpty || s == scnstate::kLoaded) return kInputPassed;
  if (s != scnstate::kWaiting) return kInputExclusive;
  if (paused) return kInputPassed;
  const InputState& in = env_.input;
  const int32_t count = store_.Count();
  auto highlightUnder = [&](int32_t slot) {
    auto* h = dynamic_cast<CImgControl*>(RowControl(kHighlight, slot));
    return h && h->HitTest(in.cursorX, in.cursorY);
  };
  bool toKeys = false;
  // A captured control, or a button still held after its press, skips the hover and click handling
  // below, but the wheel and keys still work.
  if (capture_) {
    capture_->HandleMouse(false);
    toKeys = true;
  } else if (pendingReplayAge_ >= 0) {
    if (IsDown(in, button::kLeft)) {
      toKeys = true;
    } else {
      // Playback waits for the release and uses the age stored at the press, so a wheel turn in
      // between does not change which line is heard.
      Replay(pendingReplayAge_);
      pendingReplayAge_ = -1;
      return kInputExclusive;
    }
  } else if (rightLatch_) {
    if (IsDown(in, button::kRight)) {
      toKeys = true;
    } else {
      rightLatch_ = false;
      Close();
      return kInputExclusive;
    }
  }
  if (!toKeys) {
    for (auto& c : controls_)
      if (c->IsEnabled() && c->HandleMouse(false)) return kInputExclusive;
    // Hovering selects only when the cursor has moved; a resting cursor would otherwise pull the
    // selection back after each key press.
    if (in.cursorX != in.prevCursorX || in.cursorY != in.prevCursorY)
      for (int32_t slot = 0; slot < visibleRows_; ++slot)
        if (highlightUnder(slot) && offsetAge_ + slot != selectedAge_) {
          selectedAge_ = offsetAge_ + slot;
          blinkTimer_ = 500;
          MarkSelection();
          SetDirty();
        }
    if (IsPressed(in, button::kLeft) && selectedAge_ >= 0 && highlightUnder(selectedAge_ - offsetAge_))
      pendingReplayAge_ = selectedAge_;
    if (IsPressed(in, button::kRight)) rightLatch_ = true;
  }
  // Only a real turn acts: an idle wheel must not close an empty log.
  if (in.wheel != 0) {
    // Turning past the newest line closes the screen: at age 0 a wheel of -1 gives -1. In the
    // other direction the age stops at count - 1.
    if (selectedAge_ + in.wheel < 0) {
      Close();
      return kInputExclusive;
    }
    if (count > 0) Select(std::min(selectedAge_ + in.wheel, count - 1));
  }
  if (IsPressed(in, button::kUp) && selectedAge_ < count - 1) {
    Select(selectedAge_ + 1);
    return kInputExclusive;
  }
  if (IsPressed(in, button::kDown) && selectedAge_ > 0) {
    Select(selectedAge_ - 1);
    return kInputExclusive;
  }
  if (IsPressed(in, button::kOk)) Replay(selectedAge_);
  if (IsPressed(in, button::kCancel)) Close();
  return kInputExclusive;
}

void CMesLogLayer::Update(uint32_t elapsed, bool paused) {
  Guard g(*this);
  // The base update runs first, so the state tested below is the one it leaves behind.
  CSCNLayer::Update(elapsed, paused);
  switch (state_.load()) {
    case scnstate::kShown:
      WaitInput(0, 0, -1);
      break;
    case scnstate::kHidden: {
      // The key is taken out and cleared before the reset, and handed on only once the rows no
      // longer point at the controls.
      const uint32_t key = closeKey_;
      closeKey_ = 0;
      ResetLocked();
      ResetRows();
      StoreKey(key);
      EndStoredKey();
      break;
    }
    case scnstate::kWaiting:
      blinkTimer_ += int32_t(elapsed);
      if (blinkTimer_ > 1000) blinkTimer_ -= 1000;
      if (selectedAge_ >= 0)
        if (CControl* h = RowControl(kHighlight, selectedAge_ - offsetAge_)) {
          // A triangle wave over 1000: the timer at 0 gives 100, at 250 gives 50, at 500 gives 0,
          // then it climbs back.
          h->SetFade(std::abs(blinkTimer_ - 500) * 100 / 500);
          SetDirty();
        }
      break;
    default:
      break;
  }
}

void CMesLogLayer::OnControlActivated(CControl* control) {
  Guard g(*this);
  if (!control) return;
  if (control == scrollBar_) {
    // Inverse of the bar value set in Open: with 10 entries and 4 rows, value 6 gives offset 0 and
    // value 0 gives offset 6. selectedAge_ stays, so the selection can leave the window until the
    // next Select scrolls to it.
    offsetAge_ = store_.Count() - visibleRows_ - control->GetValue();
    RefreshRows();
  } else if (control->Name() == u"戻る") {
    FadeOut(FadeTime3(), 0);
  }
}

}  // namespace tovrik
