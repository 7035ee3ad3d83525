/*
 * Prints a request to standard error, then takes the answer from an installed hook, from the
 * request's own default when there is no display or none is wanted, or from an SDL box. The hook
 * is shared between threads under one mutex, and a second mutex keeps the printed lines of one box
 * together. The default answer also stands in when SDL fails or the box is closed without a
 * button.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text.h"

namespace tovrik {
namespace {

std::mutex g_hookMutex;
MessageBoxHook g_hook;
std::mutex g_stderrMutex;

void Echo(const MessageBoxRequest& r) {
  std::string caption = Utf16ToUtf8(r.caption);
  std::string text = Utf16ToUtf8(r.text);
  std::lock_guard<std::mutex> l(g_stderrMutex);
  // "a\r\nb" prints "a" and "b". An empty text still prints one line, and a text ending in a
  // newline prints a last line holding the caption alone.
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), line.c_str());
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::fflush(stderr);
}

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x && *x) || (w && *w);
}

}  // namespace

bool IsNonInteractive() {
  const char* v = std::getenv("TOVRIK_NONINTERACTIVE");
  return v && std::strcmp(v, "1") == 0;
}

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> l(g_hookMutex);
  g_hook = std::move(hook);
}

MsgBoxResult ShowMessageBox(const MessageBoxRequest& request) {
  Echo(request);
  MessageBoxHook hook;
  {
    // The hook is copied under the lock and called after it is released, so a hook may itself show
    // a box or replace the hook without deadlocking.
    std::lock_guard<std::mutex> l(g_hookMutex);
    hook = g_hook;
  }
  if (hook) return hook(request);
  if (IsNonInteractive() || !HaveDisplay()) return request.defaultAnswer;

  std::string caption = Utf16ToUtf8(request.caption);
  std::string text = Utf16ToUtf8(request.text);
  SDL_MessageBoxButtonData buttons[2];
  int count = 0;
  if (request.buttons == MsgBoxButtons::kOk) {
    buttons[count++] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                        int(MsgBoxResult::kOk), "OK"};
  } else {
    // Return follows the default answer, and Escape means No either way. A default other than kYes
    // puts Return on No.
    bool yesDefault = request.defaultAnswer == MsgBoxResult::kYes;
    buttons[count++] = {Uint32(yesDefault ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0),
                        int(MsgBoxResult::kYes), "はい"};
    buttons[count++] = {Uint32((yesDefault ? 0 : SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) |
                               SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT),
                        int(MsgBoxResult::kNo), "いいえ"};
  }
  Uint32 flags = request.icon == MsgBoxIcon::kError     ? SDL_MESSAGEBOX_ERROR
                 : request.icon == MsgBoxIcon::kQuestion ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
  SDL_MessageBoxData data{flags, nullptr, caption.c_str(), text.c_str(), count, buttons, nullptr};
  int pressed = -1;
  // SDL reports -1 when the box is closed without a button; otherwise the id is the MsgBoxResult
  // value given to the button above.
  if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) return request.defaultAnswer;
  return MsgBoxResult(pressed);
}

}  // namespace tovrik
