/*
 * Decodes the operands of the message and backlog commands and passes them to the message window
 * or the log screen. A handler that waits takes a key with BeginWait and gives it to the layer; in
 * Message, KeyWait and MesLog the layer's call can fail, and then the handler ends the key itself,
 * or the script would stay waiting. One table of rows serves both registering and unregistering,
 * so the two cover the same opcodes.
 */
#include "screens/message_commands.h"

#include <string>

#include "screens/mes_log.h"
#include "screens/mes_wnd_layer.h"
#include "script/opcodes.h"
#include "script/read_marks.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {
namespace {

namespace winflag {
constexpr uint16_t kOpen = 1, kName = 2, kFace1 = 4, kFace2 = 8, kSpeaker = 16, kOff = 32;
}

bool Window(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t style = r.U16();
  const uint16_t flags = r.U16();
  std::optional<std::u16string> name;
  std::optional<CFileID> face1, face2;
  int32_t speaker = 0xFFFF, speech = 0;
  // The optional operands carry no markers of their own, so they must be read in this order. Flags
  // 18 (2 + 16) mean a string and then two 16-bit numbers, with no faces.
  if (flags & winflag::kName) name = r.String();
  if (flags & winflag::kFace1) face1 = r.File();
  if (flags & winflag::kFace2) face2 = r.File();
  if (flags & winflag::kSpeaker) {
    speaker = r.U16();
    speech = r.U16();
  }
  // A fade takes the script's wait; the window ends it (at once when none
  // runs).
  const uint32_t key = vm.BeginWait();
  // The pointers refer to locals and are good only until this call returns; an absent operand goes
  // in as null.
  g_MesWndLayer.SetWindow(style, (flags & winflag::kOpen) != 0, (flags & winflag::kOff) == 0,
                          name ? &*name : nullptr, speaker, speech, face1 ? &*face1 : nullptr,
                          face2 ? &*face2 : nullptr, key);
  return true;
}

bool Message(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t number = r.U16();
  r.U16();  // the length; the text is read to its terminator
  const std::u16string text = r.String();
  ScriptReadMarks* marks = vm.ReadMarks();
  // Without read marks the message counts as unread.
  const bool read = marks && TestAndMarkMessageRead(marks, number);
  const uint32_t key = vm.BeginWait();
  if (!g_MesWndLayer.SetText(read ? 1 : 0, key, text, vm.Depth())) vm.EndWait(key);
  return true;
}

bool KeyWait(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const bool cursor = r.U16() != 0;
  const bool always = r.U16() != 0;
  const uint32_t key = vm.BeginWait();
  if (!g_MesWndLayer.WaitClick(cursor, always, vm.Depth(), key)) vm.EndWait(key);
  return true;
}

bool Clear(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  g_MesWndLayer.EndMessage(vm.BeginWait());
  return true;
}

bool MesLog(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const CFileID file = r.File();
  const uint32_t key = vm.BeginWait();
  // A layout that fails to load skips Open; either failure ends the key here.
  if (g_MesLogLayer.LoadLayout(file) != 0 || !g_MesLogLayer.Open(key)) vm.EndWait(key);
  return true;
}

bool MlClear(CScenarioVM&, const uint8_t*, const uint8_t*) {
  ClearMesLog();
  return true;
}

const OpcodeRow kRows[] = {
    {op::kWindow, Window},   {op::kMessage, Message}, {op::kKeyWait, KeyWait},
    {op::kClear, Clear},     {op::kMesLog, MesLog},   {op::kMlClear, MlClear},
};

}  // namespace

void RegisterMessageCommands() { RegisterOpcodeHandlers(kRows); }
void UnregisterMessageCommands() { UnregisterOpcodeHandlers(kRows); }

}  // namespace tovrik
