#include "script/flow_commands.h"

#include <iterator>

#include "platform/format.h"
#include "script/game_context.h"
#include "script/input_state.h"
#include "script/named_variables.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"
#include "script/script_targets.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

// EXIT TYPE=APP: the machine stays blocked on this command while the game
// shuts down.
bool ExitApp(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  vm.BeginWait();
  vm.RequestClose();
  return false;
}

bool Exit(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  vm.Restart();
  return false;
}

bool ExitScript(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  vm.Return();
  return false;
}

bool Goto(CScenarioVM& vm, uint16_t mode, const CFileID& id, OperandReader& r) {
  std::optional<std::u16string> label;
  if (mode & 0x8000) label = r.String();
  // A script that cannot be loaded: its box was shown, the script goes on.
  return !vm.GotoScenarioFile(false, id, mode & 0x7FFF, label);
}

bool ScriptFile(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t mode = r.U16();
  const CFileID id = r.File();
  return Goto(vm, mode, id, r);
}

bool ScriptVar(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t mode = r.U16();
  const CFileID id = g_SystemVariables.GetFile(r.U16());
  return Goto(vm, mode, id, r);
}

bool Jump(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  vm.SetScenarioPos(OperandReader(p, end).U32());
  return false;
}

bool If(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint32_t target = r.U32();
  if (r.Evaluate() != 0) return true;
  vm.SetScenarioPos(target);
  return false;
}

bool Wait(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  if (g_SystemVariables[sysvar::EffectMode] == 0 || SkipRequested()) return true;
  int64_t t = OperandReader(p, end).TimeMs();
  int64_t waited = vm.RetryCarry();
  if (IsPressed(g_Input, button::kOk)) {
    // The press that started the wait must not end it: come back once the
    // next poll has cleared it, without holding the machine meanwhile.
    vm.RequestRetry(20, int32_t(std::min<int64_t>(waited + 20, INT32_MAX)));
    return false;
  }
  t -= waited;
  if (t > 0) {
    // The context has one continuation. One still pending belongs to a
    // caller that a system script was called over; once replaced nothing
    // would end it, so it ends now (the game thread takes the key the same
    // way, so only one of us ends it).
    if (const uint32_t pending = g_GameContext.timedKey.exchange(0)) vm.EndWait(pending);
    const uint32_t key = vm.BeginWait();
    g_GameContext.PublishTimedContinuation(key, int32_t(t));
  }
  return true;
}

bool ChoiceBegin(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t count = r.U16();
  const uint16_t group = r.U16();
  if (IChoiceTarget* t = GetChoiceTarget()) {
    const ScriptReadMarks* marks = vm.ReadMarks();
    t->BeginChoices(count, group, marks ? marks->key : ScriptKey{});
  }
  return true;
}

bool Choice(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint32_t target = r.U32();
  const std::u16string text = r.String();
  const bool shown = r.AtEmptyCondition() || r.Evaluate() != 0;
  if (IChoiceTarget* t = GetChoiceTarget(); t && shown) t->AddChoice(text, target);
  return true;
}

bool ChoiceEnd(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  const uint32_t key = vm.BeginWait();
  IChoiceTarget* t = GetChoiceTarget();
  if (!t || !t->WaitForChoice(key, vm.Depth())) vm.EndWait(key);
  return true;
}

bool SelEnd(CScenarioVM&, const uint8_t*, const uint8_t*) {
  if (IChoiceTarget* t = GetChoiceTarget()) t->HideChoices();
  return true;
}

bool Exp(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t output = r.U16();
  const int32_t value = r.Evaluate();
  if (output) {
    const std::u16string text = Format(u"%d", value);
    const uint32_t key = vm.BeginWait();
    IMessageTarget* m = GetMessageTarget();
    if (!m || !m->SetText(-1, key, text, vm.Depth())) vm.EndWait(key);
  }
  return true;
}

bool ValClear(CScenarioVM&, const uint8_t*, const uint8_t*) {
  ClearLocalVariables();
  return true;
}

bool SysVSet(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t index = r.U16();
  if (index & 0x8000) {
    const CFileID id = r.FileRef();
    SetSystemVariable(index & 0x7FFF, id, true);
  } else {
    SetSystemVariable(index, r.Value(), true);
  }
  return true;
}

bool SysVGet(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t value = g_SystemVariables.Get(r.U16());  // 0 for a file variable
  r.Store(value);
  return true;
}

constexpr BuiltInHandler kHandlers[] = {
    {op::kExitApp, ExitApp},
    {op::kExit, Exit},
    {op::kExitScript, ExitScript},
    {op::kScriptFile, ScriptFile},
    {op::kScriptVar, ScriptVar},
    {op::kJump, Jump},
    {op::kIf, If},
    {op::kWait, Wait},
    {op::kChoiceBegin, ChoiceBegin},
    {op::kChoice, Choice},
    {op::kChoiceEnd, ChoiceEnd},
    {op::kSelEnd, SelEnd},
    {op::kExp, Exp},
    {op::kValClear, ValClear},
    {op::kSysVSet, SysVSet},
    {op::kSysVGet, SysVGet},
};

}  // namespace

bool SkipRequested() {
  const int32_t mode = g_SystemVariables[sysvar::MesSkipMode];
  const IMessageTarget* message = GetMessageTarget();
  return g_Input.Button(button::kSkip) != 0 || mode == 1 || (mode == 2 && message && message->CurrentTextRead());
}

std::span<const BuiltInHandler> FlowCommandHandlers() { return kHandlers; }

}  // namespace tovrik
