// The compiled-image loader and validator. The input is read as an .adb
// file, and also used to patch a well-formed image built here. An image
// that validates is then walked: its labels are searched and the flow
// handlers that touch no files run on every command, which must never read
// outside the command's bounds.
#include <cstdint>
#include <vector>

#include "script/expression.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/fuzz_patch.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Seed() {
  test::AdbBuilder b;
  auto expr = CompileExpressionText(u"a = b * 3 + rand % 5").stored;
  b.Label(u"start");
  b.Command(op::kIf).U32(3).Raw(expr);
  b.Command(op::kWait).SysVar(sysvar::FadeTime1);
  b.Command(op::kExp).U16(0).Raw(expr);
  b.Label(u"choice");
  b.Command(op::kChoiceBegin).U16(2).U16(0);
  b.Command(op::kChoice).U32(1).Text(u"yes").U16(0);
  b.Command(op::kChoice).U32(2).Text(u"no").Raw(expr);
  b.Command(op::kChoiceEnd);
  b.Command(op::kSysVSet).U16(0x8000 | sysvar::LogoSnr).FileRef(u"system", u"logo.adb");
  b.Command(op::kSysVSet).U16(sysvar::MesSpeed).Var(u"speed");
  b.Command(op::kSysVGet).U16(sysvar::FadeTime2).Var(u"f");
  b.Command(op::kMessage).U16(1).U16(2).Text(u"hi");
  b.Command(op::kWindow).U16(0).U16(0x1F).Text(u"n").File(u"f", u"a.png").File(u"f", u"b.png").U16(1).U16(2);
  b.Command(op::kImgTransition).U16(1).U16(6).U16(100).U16(0).U16(10).File(u"rule", u"m.png");
  b.Command(op::kColorMap).U16(2).U32(0).U32(0).U32(0).U32(0).U16(0);
  b.Command(op::kScreenFade).U16(1).Number(30).U32(0);
  b.Command(op::kGeneric).U32(9).Text(u"CMD=X ");
  b.Command(op::kJump).U32(0);
  return b.Build();
}

bool Safe(uint16_t opcode) {
  switch (opcode) {
    case op::kJump:
    case op::kIf:
    case op::kWait:
    case op::kChoiceBegin:
    case op::kChoice:
    case op::kChoiceEnd:
    case op::kSelEnd:
    case op::kExp:
    case op::kValClear:
    case op::kSysVSet:
    case op::kSysVGet:
      return true;
    default:
      return false;
  }
}

void Exercise(const uint8_t* data, size_t size) {
  ScenarioImage image;
  if (ParseAdbImage(data, size, image) != 0) return;
  Check(image.ends.size() == image.Count());
  FindLabel(image, u"start");
  FindLabel(image, u"");
  static CScenarioVM vm;
  for (uint32_t i = 0; i < image.Count(); ++i) {
    const uint32_t off = image.offsets[i];
    Check(off + 2 <= image.data.size() && image.ends[i] >= off + 2 && image.ends[i] <= image.data.size());
    const uint16_t opcode = image.Opcode(i);
    if (!Safe(opcode)) continue;
    // Exact copies, so that a read past the command's end is caught.
    std::vector<uint8_t> operands(image.data.begin() + off + 2, image.data.begin() + image.ends[i]);
    if (OpcodeHandler h = FindOpcodeHandler(opcode))
      h(vm, operands.data(), operands.data() + operands.size());
    vm.EndWait(vm.CurrentWaitKey());
  }
  ClearLocalVariables();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    InitSystemVariables();
    InitScenarioVariables();
    return true;
  }();
  (void)init;
  Exercise(data, size);

  // The input as a few patches to a sound image; the magic and version are
  // left alone so that the patches reach the body.
  static const std::vector<uint8_t> seed = Seed();
  const std::vector<uint8_t> patched = test::PatchSeed(seed, data, size, 16);
  Exercise(patched.data(), patched.size());
  return 0;
}
