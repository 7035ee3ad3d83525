// The story's choices: a layout screen built for the number of choices from
// "system\window\select<n>.scn", or a plain built-in screen of rows when
// that file is missing. A choice taken before is drawn in its own style
// while SelLogReadView is on. The decision moves the script to the choice's
// target, is recorded in the script's read marks once the screen has faded
// out, and then resumes the script.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/texture.h"
#include "screens/scn_layer.h"
#include "screens/scn_layout.h"
#include "script/read_marks.h"
#include "script/script_targets.h"

namespace tovrik {

// The parsed save block of the choices.
struct SelectRecord {
  int32_t capacity = 0, selectPoint = 0;
  ScriptKey scriptKey{};
  struct Choice {
    std::u16string text;
    uint32_t value = 0;
  };
  std::vector<Choice> choices;
  int32_t state = 0, timeout = 0, waited = 0;
  uint32_t key = 0;
  int32_t fadeDuration = 0, fadeElapsed = 0, hidden = 0, depth = 0;
};
// False for a block that does not hold a whole, sane record.
bool ParseSelectBlock(const uint8_t* data, size_t size, SelectRecord& r);

class CSelectLayer : public CSCNLayer, public IChoiceTarget {
 public:
  static constexpr int32_t kMaxCapacity = 65535;

  explicit CSelectLayer(const ScnEnvironment& env = {});
  ~CSelectLayer() override;

  bool Create() override;
  void Destroy() override;
  void Reset() override;
  int Input(uint32_t elapsed, bool paused) override;
  void Update(uint32_t elapsed, bool paused) override;
  void Draw() override;
  uint32_t GetStateSize() override;
  uint32_t SaveState(ByteWriter& out) override;
  void LoadState(ByteReader& in) override;
  static bool CheckBlock(const uint8_t* data, size_t size);
  bool CheckState(const uint8_t* data, size_t size) const override { return CheckBlock(data, size); }
  void OnControlActivated(CControl* control) override;
  std::span<const ControlTypeEntry> ControlTypeTable() const override;

  // The script's side.
  void BeginChoices(int32_t count, int32_t group, const ScriptKey& key) override;
  void AddChoice(std::u16string_view text, uint32_t target) override;
  bool WaitForChoice(uint32_t key, int32_t depth) override;
  void HideChoices() override;

  // Set by the message window while the player hides it; no lock.
  void SetHiddenWithWindow(bool on) {
    hiddenWithWindow_.store(on);
    SetDirty();
  }
  bool HiddenWithWindow() const { return hiddenWithWindow_.load(); }

  // Inspection.
  int32_t Count() const { return int32_t(choices_.size()); }
  int32_t Chosen() const { return chosen_; }
  // How often a layout file was read and parsed.
  int32_t LayoutReads() const { return layoutReads_; }

 private:
  int32_t LoadChoiceLayout();
  bool BuildFallbackChoices();
  void BuildScreen();
  uint32_t History() const;
  int32_t ChoiceStyle(uint32_t history, int32_t k) const;
  void ResetChoices();
  int InputLocked(uint32_t elapsed, bool paused);

  std::atomic<bool> hiddenWithWindow_{false};
  int32_t capacity_ = 0;
  std::vector<SelectRecord::Choice> choices_;
  int32_t chosen_ = -1;
  int32_t pulseTimer_ = 0;
  TextureRecord fallback_;
  ScriptKey scriptKey_{};
  int32_t selectPoint_ = 0;
  ScriptReadMarks* readMarks_ = nullptr;
  std::array<std::optional<SCNLayout>, 8> layoutCache_;
  int32_t layoutReads_ = 0;
  std::vector<CControl*> fallbackButtons_;
  // The decision's target, set in the script once the mutex is let go.
  std::optional<uint32_t> position_;
  bool restoredDecision_ = false;
};

extern CSelectLayer g_SelectLayer;

}  // namespace tovrik
