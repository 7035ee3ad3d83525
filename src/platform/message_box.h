// Message boxes, callable from any thread. Every box is also written to
// standard error, one line per text line, prefixed by its caption. With
// TOVRIK_NONINTERACTIVE=1 nothing is displayed and the default answer is
// taken at once.
#pragma once

#include <functional>
#include <string>

namespace tovrik {

enum class MsgBoxButtons { kOk, kYesNo };
enum class MsgBoxResult { kOk, kYes, kNo };
enum class MsgBoxIcon { kError, kQuestion, kInfo };

struct MessageBoxRequest {
  std::u16string caption;
  std::u16string text;
  MsgBoxButtons buttons = MsgBoxButtons::kOk;
  MsgBoxIcon icon = MsgBoxIcon::kError;
  MsgBoxResult defaultAnswer = MsgBoxResult::kOk;
};

MsgBoxResult ShowMessageBox(const MessageBoxRequest& request);

// Tests install a hook that sees every box and answers it instead of the
// display. Pass an empty function to remove it.
using MessageBoxHook = std::function<MsgBoxResult(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

bool IsNonInteractive();

}  // namespace tovrik
