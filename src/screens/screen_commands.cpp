#include "screens/screen_commands.h"

#include <string>

#include "platform/error_box.h"
#include "resources/strings.h"
#include "screens/scn_layer.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {
namespace {

// The error code of a layer number that names no layer.
constexpr uint32_t kNoSuchLayer = 1;

bool CtrlInit(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t number = r.Value();
  const CFileID file = r.File();
  CSCNLayer* layer = ScreenLayerByNumber(number);
  const uint32_t code = layer ? uint32_t(layer->LoadLayout(file)) : kNoSuchLayer;
  if (code != 0) {
    std::u16string text(LoadString(str::kScnLoad));
    text += file.Folder();
    text += u'\\';
    text += file.Name();
    ShowPausedErrorBox(text, code);
  }
  return true;
}

bool CtrlEnd(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  if (CSCNLayer* layer = ScreenLayerByNumber(OperandReader(p, end).Value())) layer->Reset();
  return true;
}

template <bool kOnCursor>
bool CtrlBind(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t target = r.I32();
  const std::u16string name = r.String();
  if (!layer) return true;
  if (kOnCursor)
    layer->SetFocusTarget(name, target);
  else
    layer->SetControlJump(name, target);
  return true;
}

// TIME is milliseconds, taken as it stands.
bool CtrlFade(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const uint16_t type = r.U16();
  const int32_t ms = r.Value();
  if (!layer) return true;
  switch (type) {
    case ctrlfade::kOn:
    case ctrlfade::kOff:
      layer->Show(type == ctrlfade::kOn);
      break;
    case ctrlfade::kFadeIn:
    case ctrlfade::kFadeOut: {
      const uint32_t key = vm.BeginWait();
      const bool started = type == ctrlfade::kFadeIn ? layer->FadeIn(ms, key) : layer->FadeOut(ms, key);
      if (!started) vm.EndWait(key);  // an empty layer has nothing to wait for
      break;
    }
    default:
      break;
  }
  return true;
}

// TIME is seconds; 0 waits without limit.
bool CtrlExec(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t seconds = r.Value();
  if (!layer) return true;
  const uint32_t key = vm.BeginWait();
  if (!layer->WaitInput(seconds, key, vm.Depth())) vm.EndWait(key);
  return true;
}

const OpcodeRow kRows[] = {
    {op::kCtrlInit, CtrlInit},        {op::kCtrlEnd, CtrlEnd},   {op::kCtrlJmp, CtrlBind<false>},
    {op::kCtrlOnCsr, CtrlBind<true>}, {op::kCtrlFade, CtrlFade}, {op::kCtrlExec, CtrlExec},
};

}  // namespace

CSCNLayer* ScreenLayerByNumber(int32_t number) {
  return number >= 0 && number < int32_t(g_ScnLayers.size()) ? &g_ScnLayers[size_t(number)] : nullptr;
}

void RegisterScreenCommands() {
  RegisterOpcodeHandlers(kRows);
}

void UnregisterScreenCommands() {
  UnregisterOpcodeHandlers(kRows);
}

}  // namespace tovrik
