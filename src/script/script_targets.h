// What the flow commands ask of the choice layer and the message window,
// which are built on top of the script engine. The layers install
// themselves here; with none installed the call refuses and the command
// ends its wait at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/read_marks.h"

namespace tovrik {

class IChoiceTarget {
 public:
  virtual ~IChoiceTarget() = default;
  // A group of count choices opens; group counts the script's groups from
  // 0 and key is the script's read-marks key (zeros when it has none).
  virtual void BeginChoices(int32_t count, int32_t group, const ScriptKey& key) = 0;
  // One choice whose body starts at the command index target.
  virtual void AddChoice(std::u16string_view text, uint32_t target) = 0;
  // Shows the choices and waits for one; when it is taken the layer sets the
  // position to its target and ends the wait with key (after releasing its
  // own mutex). False when no choice was added: the caller ends the wait.
  virtual bool WaitForChoice(uint32_t key, int32_t depth) = 0;
  // SELEND: the layer goes to its hidden state.
  virtual void HideChoices() = 0;
};

class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  // Shows text; the window ends the wait with key once the text is shown.
  // readMode: 0 unread story text, 1 read before, -1 not story text. False
  // when the window has no layout loaded: the caller ends the wait.
  virtual bool SetText(int32_t readMode, uint32_t key, std::u16string_view text, int32_t depth) = 0;
  // True when the window's current text had been read before.
  virtual bool CurrentTextRead() const = 0;
};

// Any thread; the pointers are read when a command runs.
void SetChoiceTarget(IChoiceTarget* target);
IChoiceTarget* GetChoiceTarget();
void SetMessageTarget(IMessageTarget* target);
IMessageTarget* GetMessageTarget();

}  // namespace tovrik
