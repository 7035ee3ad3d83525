/*
 * Carries out the script's picture commands. Each handler decodes its operands in stored order,
 * then acts on a picture layer, the effect layer or the global picture effect. Commands the script
 * may wait for pass a key from BeginWait to the object that does the work. A skip request shortens
 * timed effects instead of dropping them, so their end state is still reached. kRows connects the
 * opcodes to the handlers.
 */
#include "render/picture_commands.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "render/effect_layer.h"
#include "render/game_layer.h"
#include "script/flow_commands.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"

namespace tovrik {

namespace {

constexpr uint16_t kFlipFlag = 1;
constexpr uint16_t kTileFlag = 2;
constexpr uint16_t kFadeFromColour = 0x8000;
constexpr uint16_t kFadeMode = 1;
constexpr float kPi = 3.1415927f;

CGameLayer* Layer(uint16_t number) { return FindPictureLayer(g_Layers, number); }

// The effect layer's times cannot run backwards.
uint32_t Duration(int32_t ms) { return uint32_t(std::max(ms, 0)); }

bool LoadImage(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  // Operands go into locals one by one because the order in which call arguments are evaluated is
  // not fixed, while the reader depends on it.
  const uint16_t place = r.U16();
  const int32_t x = r.Value();
  const int32_t y = r.Value();
  const int32_t zoom = r.Value();
  const uint16_t flags = r.U16();
  const CFileID file = r.File();
  CGameLayer* layer = Layer(place);
  // Tested before BeginWait, so a command for an absent layer starts no wait.
  if (!layer) return true;
  layer->BeginLoad(vm.BeginWait(), file, x, y, zoom, flags & kFlipFlag, flags & kTileFlag);
  return true;
}

bool Transition(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t place = r.U16();
  int32_t effect = r.U16();
  int32_t time = 0;
  bool async = false;
  int32_t softness = 0;
  CFileID mask;
  // The operand list depends on the effect: 0 has neither time nor async word, and only the two
  // mask effects have softness and a file.
  if (effect != 0) {
    time = r.U16();
    async = r.U16() != 0;
  }
  if (effect == kImgMask || effect == kImgMaskNegative) {
    softness = r.U16();
    mask = r.File();
  }
  // Effects this engine does not know are cuts.
  if (g_SystemVariables[sysvar::EffectMode] == 0 || effect > kImgMaskNegative) effect = kImgCut;
  CGameLayer* layer = Layer(place);
  if (!layer) return true;
  uint32_t key = 0;
  // Cuts and async transitions keep key 0 and start no wait. A skip shortens only a transition
  // that is waited for.
  if (effect != kImgCut && !async) {
    if (SkipRequested()) time = 1;
    key = vm.BeginWait();
  }
  layer->StartTransition(effect, time, key, mask, softness);
  return true;
}

bool Scroll(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t place = r.U16();
  int32_t time = r.U16();
  const int32_t dx = r.Value();
  const int32_t dy = r.Value();
  const int32_t zx = r.Value();
  const int32_t zy = r.Value();
  // Degrees to radians: 90 becomes about 1.5708.
  const float angle = float(r.Value()) * kPi / 180;
  const bool loop = r.U16() != 0;
  CGameLayer* layer = Layer(place);
  if (!layer) return true;
  if (SkipRequested()) time = 0;
  layer->SetMotion(float(dx), float(dy), float(zx), float(zy), time, angle, loop);
  return true;
}

bool ScreenFade(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t word = r.U16();
  // The low byte is the mode and the top bit a flag: 0x8001 is mode 1 with the fade starting from
  // the colour. Mode 0 has no further operands, and other modes do nothing.
  const uint16_t mode = word & 0xFF;
  if (mode == 0) {
    g_EffectLayer.ClearEffects();
    return true;
  }
  if (mode != kFadeMode) return true;
  int32_t time = r.TimeMs();
  const uint32_t colour = r.U32();
  if (SkipRequested()) time = 0;
  g_EffectLayer.StartFade((word & kFadeFromColour) != 0, colour, time, vm.BeginWait());
  return true;
}

bool ScreenShake(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t kind = r.U16();
  // Read as signed, so 0xFFFF becomes -1, which means no place.
  const int16_t place = int16_t(r.U16());
  const uint16_t level = r.U16();
  int32_t time = r.TimeMs();
  if (SkipRequested()) time = 0;
  // No place: every picture layer; 0 the bottom one alone; p the character
  // layer of number p (PERSONm is written as m + 1).
  for (int32_t n = 0; n <= g_Layers.PictureLayerCount(); ++n)
    if (CGameLayer* layer = FindPictureLayer(g_Layers, n)) layer->SetFollowsShake(place < 0 || place == n);
  g_EffectLayer.SetShake(kind, float(level), Duration(time));
  return true;
}

bool ScreenEffect(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const uint16_t kind = r.U16();
  const uint16_t level = r.U16();
  int32_t time = r.TimeMs();
  if (SkipRequested()) time = 0;
  // Unlike the shake, this effect gets a wait key, even when a skip has made its time 0.
  g_EffectLayer.SetScreenEffect(vm.BeginWait(), Duration(time), kind, float(level));
  return true;
}

bool ColorMap(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  // Starts from the default values; a kind without operands changes the kind alone and still
  // replaces the global effect.
  PictureEffect effect;
  effect.kind = r.U16();
  if (effect.kind == kPictureEffectTint || effect.kind == kPictureEffectXor) {
    // The compiler stores COLOR RRGGBB as 0x00BBGGRR and its bytes go in
    // backwards: COLOR's first two digits act on blue.
    const uint32_t c = r.U32();
    // COLOR 112233 arrives as 0x00332211, so the parameters become 0x33, 0x22, 0x11.
    effect.params[0] = uint8_t(c >> 16);
    effect.params[1] = uint8_t(c >> 8);
    effect.params[2] = uint8_t(c);
  } else if (effect.kind == kPictureEffectMatrix) {
    // Nine 16-bit values fill all 18 parameter bytes.
    for (size_t i = 0; i < 9; ++i) StoreU16(effect.params.data() + 2 * i, r.U16());
  }
  g_PictureEffect.Set(effect);
  return true;
}

// Registering and unregistering use this same table, so a new row takes part in both.
const OpcodeRow kRows[] = {
    {op::kImgRead, LoadImage},       {op::kImgTransition, Transition}, {op::kScroll, Scroll},
    {op::kScreenFade, ScreenFade},   {op::kScreenShake, ScreenShake},  {op::kScreenEffect, ScreenEffect},
    {op::kColorMap, ColorMap},
};

}  // namespace

void RegisterPictureCommands() {
  RegisterOpcodeHandlers(kRows);
}

void UnregisterPictureCommands() {
  UnregisterOpcodeHandlers(kRows);
}

}  // namespace tovrik
