#include "screens/screen_commands.h"

#include <string>

#include "platform/error_box.h"
#include "resources/strings.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/music_time.h"
#include "screens/scn_layer.h"
#include "screens/sys_mes_layer.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"
#include "script/settings.h"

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

// The commands that work on one named control: the layer number and the
// name come first, then f reads the rest of the operands and acts on the
// control under the layer's mutex. An invalid layer or an unknown name does
// nothing.
template <typename F>
bool OnNamedControl(const uint8_t* p, const uint8_t* end, F f) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const std::u16string name = r.String();
  if (layer) layer->WithControl(name, [&](CControl& c) { f(*layer, c, r); });
  return true;
}

// CTRLTEXT: only a line of text (not its derived kinds), in the choices'
// style and the normal font.
bool CtrlText(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  return OnNamedControl(p, end, [](CSCNLayer&, CControl& c, OperandReader& r) {
    const std::u16string text = r.String();
    if (c.GetType() == ctrl::kText)
      static_cast<CTextControl&>(c).SetText(text.c_str(), textstyle::kChoice, fontsize::kNormal);
  });
}

bool CtrlSet(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  return OnNamedControl(p, end, [](CSCNLayer&, CControl& c, OperandReader& r) { c.SetValue(r.Value()); });
}

bool CtrlEnable(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  return OnNamedControl(p, end, [](CSCNLayer& layer, CControl& c, OperandReader& r) {
    c.SetEnabled(r.Value() != 0);
    layer.SetDirty();
  });
}

template <bool kSource>
bool CtrlPos(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  return OnNamedControl(p, end, [](CSCNLayer& layer, CControl& c, OperandReader& r) {
    const int32_t x = r.Value();
    const int32_t y = r.Value();
    if (kSource)
      c.SetSrcPos(x, y);
    else
      c.SetPos(x, y);
    layer.SetDirty();
  });
}

// The range of a scroll bar; its position stays.
bool CtrlScrlParam(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  return OnNamedControl(p, end, [](CSCNLayer& layer, CControl& c, OperandReader& r) {
    const int32_t minimum = r.Value();
    const int32_t maximum = r.Value();
    const int32_t page = r.Value();
    if (c.GetType() != ctrl::kScrollBar) return;
    static_cast<CVScrollControl&>(c).SetRange(minimum, maximum, page);
    layer.SetDirty();
  });
}

bool CtrlActive(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const std::u16string name = r.String();
  if (layer) layer->SetFocusByName(name, false);
  return true;
}

// The value is read under the layer's mutex and written after it is let go:
// writing a variable may apply it to other objects.
enum class Read { kValue, kIndex };
template <Read kWhat>
bool CtrlRead(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const std::u16string name = r.String();
  if (!layer) return true;
  int32_t value = 0;
  if (kWhat == Read::kIndex)
    value = layer->FindControl(name);
  else
    layer->WithControl(name, [&value](CControl& c) { value = c.GetValue(); });
  r.Store(value);
  return true;
}

bool GetActiveCtrl(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  if (!layer) return true;
  const int32_t index = layer->GetFocusIndex();
  r.Store(index);
  return true;
}

// A text control of the music play time, else no display.
bool CtrlMusicTime(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const std::u16string name = r.String();
  if (!layer) return true;
  // Held until the display is set: the control cannot go away meanwhile.
  CSCNLayer::Guard g(*layer);
  CTextControl2* display = nullptr;
  if (!name.empty())
    layer->WithControl(name, [&display](CControl& c) {
      if (c.GetType() == ctrl::kText2) display = static_cast<CTextControl2*>(&c);
    });
  SetMusicTimeDisplay(display);
  return true;
}

const OpcodeRow kRows[] = {
    {op::kCtrlInit, CtrlInit},
    {op::kCtrlEnd, CtrlEnd},
    {op::kCtrlJmp, CtrlBind<false>},
    {op::kCtrlOnCsr, CtrlBind<true>},
    {op::kCtrlText, CtrlText},
    {op::kCtrlSet, CtrlSet},
    {op::kCtrlGet, CtrlRead<Read::kValue>},
    {op::kCtrlEnable, CtrlEnable},
    {op::kCtrlActive, CtrlActive},
    {op::kCtrlSrcPos, CtrlPos<true>},
    {op::kCtrlPos, CtrlPos<false>},
    {op::kGetCtrlIndex, CtrlRead<Read::kIndex>},
    {op::kGetActiveCtrl, GetActiveCtrl},
    {op::kCtrlFade, CtrlFade},
    {op::kCtrlExec, CtrlExec},
    {op::kCtrlMusicTime, CtrlMusicTime},
    {op::kCtrlScrlParam, CtrlScrlParam},
};

}  // namespace

CSCNLayer* ScreenLayerByNumber(int32_t number) {
  if (number == kSystemDialogLayer) return &g_SysMesLayer;
  return number >= 0 && number < int32_t(g_ScnLayers.size()) ? &g_ScnLayers[size_t(number)] : nullptr;
}

void RegisterScreenCommands() {
  RegisterOpcodeHandlers(kRows);
}

void UnregisterScreenCommands() {
  UnregisterOpcodeHandlers(kRows);
}

}  // namespace tovrik
