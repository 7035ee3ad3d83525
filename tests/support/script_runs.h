// A script built in a test, loaded as the machine's running one and run
// until it blocks.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "script/scenario_vm.h"
#include "support/adb_builder.h"
#include "support/temp_dir.h"

namespace tovrik::test {

// Writes the script to adv/ under a name not used before (the prefix, then
// ++count) and loads it as the running one: the running script is not
// loaded again under its own name. False when the machine refused it.
inline bool LoadFreshScript(CScenarioVM& vm, const TempDir& dir, int& count, const AdbBuilder& b,
                            const char* prefix = "t") {
  const std::string name = prefix + std::to_string(++count) + ".adb";
  dir.Write("adv/" + name, b.Build());
  return vm.GotoScenarioFile(true, CFileID(u"adv", std::u16string(name.begin(), name.end())), gotomode::kJump,
                             std::nullopt);
}

// Steps until the machine blocks or ends, at most maxSteps times; true when
// it blocked.
inline bool RunUntilBlocked(CScenarioVM& vm, int maxSteps = std::numeric_limits<int>::max()) {
  CScenarioVM::StepResult s = CScenarioVM::StepResult::kRan;
  for (int n = 0; n < maxSteps && (s = vm.Step()) == CScenarioVM::StepResult::kRan; ++n) {
  }
  return s == CScenarioVM::StepResult::kBlocked;
}

}  // namespace tovrik::test
