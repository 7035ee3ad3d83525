#include "screens/music_time.h"

#include <mutex>

#include "screens/display_controls.h"

namespace tovrik {
namespace {

// Held while the hook runs, so a clear and a new display never cross. The
// hook takes the BGM channel's mutex; the channel calls the control with
// its own mutex only, never this one.
std::mutex g_mutex;
MusicTimeHook g_hook = nullptr;
CTextControl2* g_display = nullptr;

void SetLocked(CTextControl2* control) {
  g_display = control;
  if (g_hook) g_hook(control);
}

}  // namespace

void SetMusicTimeHook(MusicTimeHook hook) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_hook = hook;
}

void SetMusicTimeDisplay(CTextControl2* control) {
  std::lock_guard<std::mutex> l(g_mutex);
  SetLocked(control);
}

CTextControl2* MusicTimeDisplay() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_display;
}

void DropMusicTimeDisplay(std::span<const std::unique_ptr<CControl>> controls) {
  std::lock_guard<std::mutex> l(g_mutex);
  if (!g_display) return;
  for (const auto& c : controls)
    if (c.get() == g_display) return SetLocked(nullptr);
}

}  // namespace tovrik
