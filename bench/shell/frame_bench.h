// What the frame benchmarks share: the game thread's CPU clock, and a game
// loop on a GL device (under a virtual display) with fakes around the
// layers a benchmark builds its stack from.
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>

#include "render/layer.h"
#include "script/input_state.h"
#include "script/scenario_vm.h"
#include "shell/game_fakes.h"
#include "shell/gl_frame_device.h"
#include "support/gl_device_fixture.h"

namespace tovrik::test {

inline uint64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000 + uint64_t(t.tv_nsec);
}

// A derived game builds its layers from vm and input, builds and creates
// the stack, then calls StartLoop; its destructor calls StopLoop before its
// layers go.
struct BenchGame {
  explicit BenchGame(GlDeviceFixture& fixture) : device(fixture.Device()) { control.context = &context; }
  void StartLoop(InputSource& cursor) {
    loop = std::make_unique<GameLoop>(GameLoopDeps{context, input, layers, script, device, sound, clock, cursor,
                                                   mapper, control, job, thumbnail},
                                      GameLoopConfig{});
    loop->Start();
  }
  void StopLoop() {
    loop.reset();
    layers.TearDown();
  }
  // One frame that draws.
  void Frame() {
    context.redrawRequest = 1;
    loop->RunFrame();
  }

  GameContext context;
  InputState input;
  CScenarioVM vm;
  LayerStack layers;
  FakeScript script;
  GlFrameDevice device;
  FakeSound sound;
  BenchClock clock;
  FakeMapper mapper;
  FakeControl control;
  SaveJobSlot job;
  ThumbnailRequest thumbnail{context};
  std::unique_ptr<GameLoop> loop;
};

}  // namespace tovrik::test
