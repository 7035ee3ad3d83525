/*
 * Binds the save and load opcodes to small handlers that read their operands in script order and
 * pass the work to g_SaveLoad. Handlers that start a job also give it a fresh wait key from the
 * machine, while the others finish their work before they return. One table drives both
 * registering and unregistering, so the two cover the same opcodes.
 */
#include <algorithm>

#include "save/save_load.h"
#include "screens/scn_layer.h"
#include "screens/screen_commands.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {

namespace {

// Every job command waits on its own key; a refused job ends it at once.
template <SaveJobKind kJob>
bool StartPlainJob(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  g_SaveLoad.StartJob(kJob, vm.BeginWait());
  return true;
}

template <SaveJobKind kJob>
bool StartSlotJob(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  const int32_t slot = OperandReader(p, end).Value();
  g_SaveLoad.StartJob(kJob, vm.BeginWait(), slot);
  return true;
}

bool LoadSlotHeaders(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t first = r.Value();
  const int32_t last = r.Value();
  // Both ends count, so 5 to 9 gives 5 headers and 9 to 5 gives 0. The subtraction is done in 64
  // bits because extreme operands would overflow 32.
  const int64_t count = std::clamp<int64_t>(int64_t(last) - first + 1, 0, kMaxSlotHeaderPage);
  // An empty range is still passed on, together with its wait key, and not skipped here.
  g_SaveLoad.StartSlotHeaderLoad(int32_t(count), first, vm.BeginWait());
  return true;
}

bool ClearSlotHeaders(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_SaveLoad.ClearSlotCache();
  return true;
}

bool SetTitle(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  g_SaveLoad.SetSaveTitle(OperandReader(p, end).String());
  return true;
}

bool CaptureThumbnail(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  g_SaveLoad.CaptureThumbnail(vm);
  return true;
}

bool HaveSaveData(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t slot = r.Value();
  // The result operand follows the slot operand, so the slot must be read before the store.
  r.Store(g_SaveLoad.SlotHasData(slot) ? 1 : 0);
  return true;
}

bool NewestSlot(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader(p, end).Store(g_SaveLoad.NewestSlot());
  return true;
}

// Layers 0 to 2 and the system dialog (3); another number does nothing.
bool ShowSlotControls(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t layer = r.Value();
  const int32_t slot = r.Value();
  const int32_t position = r.Value();
  // All four operands are read before the layer is looked up. Only the value 1 sets load; any
  // other gives false.
  const bool load = r.U16() == 1;
  if (CSCNLayer* target = ScreenLayerByNumber(layer)) g_SaveLoad.ShowSaveSlot(slot, *target, position, load);
  return true;
}

const OpcodeRow kRows[] = {
    {op::kLoadCom, StartPlainJob<SaveJobKind::kLoadSystemData>},
    {op::kSaveCom, StartPlainJob<SaveJobKind::kSaveSystemData>},
    {op::kLoad, StartSlotJob<SaveJobKind::kLoadSlot>},
    {op::kSave, StartSlotJob<SaveJobKind::kSaveSlot>},
    {op::kQLoad, StartPlainJob<SaveJobKind::kQuickLoad>},
    {op::kQSave, StartPlainJob<SaveJobKind::kQuickSave>},
    {op::kSvHdLoad, LoadSlotHeaders},
    {op::kSvHdClear, ClearSlotHeaders},
    {op::kSaveTitle, SetTitle},
    {op::kSaveThumb, CaptureThumbnail},
    {op::kHaveSaveData, HaveSaveData},
    {op::kSvCtrlInit, ShowSlotControls},
    {op::kSvGetNewNo, NewestSlot},
};

}  // namespace

void RegisterSaveCommands() { RegisterOpcodeHandlers(kRows); }
void UnregisterSaveCommands() { UnregisterOpcodeHandlers(kRows); }

}  // namespace tovrik
