#include "shell/music_time_link.h"

#include <atomic>
#include <optional>
#include <string>

#include "media/sound_channel.h"
#include "screens/display_controls.h"
#include "screens/music_time.h"
#include "script/settings.h"

namespace tovrik {
namespace {

// Called by the BGM channel under its mutex, every frame; the control is
// written only when its text changes (once a second). Its double buffer lets
// it be written while the screen layer draws.
class ControlDisplay : public IPlayTimeDisplay {
 public:
  void ShowPlayTime(std::u16string_view text) override {
    if (shown_ && *shown_ == text) return;
    if (CTextControl2* c = control.load()) {
      shown_ = std::u16string(text);
      c->SetText(shown_->c_str(), textstyle::kText, fontsize::kSaveLoad);
    }
  }
  void ClearPlayTime() override {
    if (shown_ && shown_->empty()) return;
    if (CTextControl2* c = control.load()) {
      shown_ = std::u16string();
      c->SetText(nullptr, textstyle::kText, fontsize::kSaveLoad);
    }
  }
  // A new control: nothing is known of what it shows. Only while no
  // channel names this display.
  void Forget() { shown_.reset(); }
  std::atomic<CTextControl2*> control{nullptr};

 private:
  std::optional<std::u16string> shown_;
};

ControlDisplay g_display;
std::atomic<CBGM*> g_channel{nullptr};

void ShowMusicTimeIn(CTextControl2* control) {
  CBGM* channel = g_channel.load();
  if (!channel) return;
  // The old control is cleared while the channel still names it.
  channel->SetPlayTimeDisplay(nullptr);
  g_display.Forget();
  g_display.control.store(control);
  if (control) channel->SetPlayTimeDisplay(&g_display);
}

}  // namespace

void LinkMusicTime(CBGM& channel) {
  g_channel.store(&channel);
  SetMusicTimeHook(ShowMusicTimeIn);
}

void UnlinkMusicTime() {
  SetMusicTimeDisplay(nullptr);
  SetMusicTimeHook(nullptr);
  g_channel.store(nullptr);
}

}  // namespace tovrik
