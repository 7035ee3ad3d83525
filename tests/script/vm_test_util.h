// A game folder with hand-built scripts and a machine driven pass by pass,
// for the script machine's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "script/expression.h"
#include "script/game_context.h"
#include "script/input_state.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/read_marks.h"
#include "script/scenario_vm.h"
#include "script/script_targets.h"
#include "script/settings.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/box_capture.h"
#include "support/temp_dir.h"

namespace tovrik::test {

inline std::vector<uint8_t> Expr(std::u16string_view text) {
  auto c = CompileExpressionText(text);
  EXPECT_TRUE(c.Ok()) << Utf16ToUtf8(text);
  return c.stored;
}

// EXP with an expression, no output.
inline void AddExp(AdbBuilder& b, std::u16string_view text) { b.Command(op::kExp).U16(0).Raw(Expr(text)); }

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    InitScenarioVariables();
    ClearReadMarks();
    g_Input.Reset();
    g_GameContext.timedKey = 0;
    g_GameContext.countdown = 0;
    g_GameContext.quitRequest = 0;
    SetCloseRequestHook(nullptr);
    g_SystemSetting = CSystemSetting();
  }
  void TearDown() override {
    vm.Stop();
    vm.Reset();
    ResetOpcodeHandlers();
    SetChoiceTarget(nullptr);
    SetMessageTarget(nullptr);
    SetCloseRequestHook(nullptr);
    SetScenarioLoadHook(nullptr);
    SetScriptTraceHook(nullptr);
    g_Input.Reset();
    FreeScenarioVariables();
    FreeSystemVariables();
  }

  // Writes folder\name (name may hold backslashes) into the game folder.
  void Write(const std::string& folder, const std::string& name, const AdbBuilder& b) {
    std::string rel = folder + "/" + name;
    for (auto& c : rel)
      if (c == '\\') c = '/';
    dir.Write(rel, b.Build());
  }
  static CFileID Id(std::u16string_view folder, std::u16string_view name) { return CFileID(folder, name); }

  // Jumps to a script from outside, as a hot key would without a frame.
  bool Go(std::u16string_view folder, std::u16string_view name,
          std::optional<std::u16string_view> label = std::nullopt) {
    return vm.GotoScenarioFile(true, Id(folder, name), gotomode::kJump, label);
  }
  // Runs commands until the machine blocks, idles or retries.
  int Run(int max = 1000) {
    int n = 0;
    while (n < max && vm.Step() == CScenarioVM::StepResult::kRan) ++n;
    return n;
  }
  static int32_t Var(std::u16string_view name) { return GetScenarioVariable(name); }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};
  BoxCapture boxes;
  CScenarioVM vm;
};

}  // namespace tovrik::test
