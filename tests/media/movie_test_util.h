// What the movie tests share: a game folder, the script machine on an idle
// script, and the player started as at start-up (on a 320 x 240 screen).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/movie.h"
#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/script_runs.h"
#include "support/temp_dir.h"

namespace tovrik::test {

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    InitScenarioVariables();
    g_ScenarioVM.Reset();
    AdbBuilder idle;
    idle.Command(op::kValClear);
    Run(idle);
    ASSERT_EQ(InitMoviePlayer(320, 240), 0);
  }
  void TearDown() override {
    CloseMoviePlayer();
    g_Movie.SetServices({});
    g_ScenarioVM.EndWait(g_ScenarioVM.CurrentWaitKey());
    g_ScenarioVM.Reset();
    FreeScenarioVariables();
    FreeSystemVariables();
  }

  // Loads the script as the running one, each under a new name.
  void Run(const AdbBuilder& b) {
    ASSERT_TRUE(LoadFreshScript(g_ScenarioVM, dir, scripts_, b));
  }
  // Runs the script until it blocks or ends; true when it blocked.
  bool RunScript(const AdbBuilder& b) {
    Run(b);
    return RunUntilBlocked(g_ScenarioVM);
  }
  static AdbBuilder& Movie(AdbBuilder& b, const char16_t* name, bool wait = true, int32_t loopTop = -1,
                           int32_t loopEnd = -1) {
    return b.Command(op::kMovie).U16(wait ? 1 : 0).I32(loopTop).I32(loopEnd).File(u"movie", name);
  }
  // A key the machine waits on; Released() tells whether it was ended.
  static uint32_t Wait() { return g_ScenarioVM.BeginWait(); }
  static bool Released() { return !g_ScenarioVM.IsWaiting(); }

  CFileID Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    dir.Write("movie/" + name, bytes);
    return CFileID(u"movie", std::u16string(name.begin(), name.end()));
  }

  TempDir dir;
  ScopedGameFolder folder{dir.path()};

 private:
  int scripts_ = 0;
};

}  // namespace tovrik::test
