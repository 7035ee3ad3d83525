/*
 * Formats a message and shows it as an error box through ShowMessageBox; the paused variants wrap
 * that call in the pause hooks. Every box works on its own snapshot of the shared hooks.
 */
#include "platform/error_box.h"

#include <mutex>

#include "platform/format.h"
#include "platform/message_box.h"
#include "resources/strings.h"

namespace tovrik {
namespace {

std::mutex g_hooksMutex;
ErrorBoxHooks g_hooks;

// Returns a copy, so the lock is released before a hook runs or the box opens; a hook can
// therefore call SetErrorBoxHooks without a deadlock.
ErrorBoxHooks Hooks() {
  std::lock_guard<std::mutex> l(g_hooksMutex);
  return g_hooks;
}

void Show(const ErrorBoxHooks& h, std::u16string text) {
  MessageBoxRequest r;
  r.caption = h.caption ? h.caption() : std::u16string();
  r.text = std::move(text);
  r.icon = MsgBoxIcon::kError;
  ShowMessageBox(r);
}

void ShowPaused(std::u16string text) {
  ErrorBoxHooks h = Hooks();
  if (h.pauseBegin) h.pauseBegin();
  Show(h, std::move(text));
  // The pause reason is lowered first, so afterPausedBox runs outside the pause.
  if (h.pauseEnd) h.pauseEnd();
  if (h.afterPausedBox) h.afterPausedBox();
}

}  // namespace

void SetErrorBoxHooks(ErrorBoxHooks hooks) {
  std::lock_guard<std::mutex> l(g_hooksMutex);
  g_hooks = std::move(hooks);
}

void ShowErrorBox(std::u16string_view text, uint32_t code) {
  Show(Hooks(), std::u16string(text) + Format(u"\nErrorCode %08X", code));
}

void ShowResourceErrorBox(uint32_t stringId, uint32_t code) { ShowErrorBox(LoadString(stringId), code); }

void ShowPausedErrorBox(std::u16string_view text, uint32_t code) {
  ShowPaused(Format(u"%s\nErrorCode : %08X", text, code));
}

void ShowPausedMessageBox(std::u16string_view text) { ShowPaused(std::u16string(text)); }

}  // namespace tovrik
