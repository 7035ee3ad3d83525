#include "media/movie_commands.h"

#include "media/movie.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {

namespace {

bool PlayMovie(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const bool wait = r.U16() != 0;
  const int32_t loopTop = r.I32();
  const int32_t loopEnd = r.I32();
  const CFileID file = r.File();
  // A file that is not a movie, or a graph that was not built whole, is not
  // played and not waited for.
  if (g_Movie.Open(file) != hresult::kOk) return true;
  const uint32_t key = wait ? vm.BeginWait() : 0;
  if (!g_Movie.Play(loopTop, loopEnd, key, false)) ResumeScript(vm, key);
  return true;
}

bool SetMovieLoop(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t loopTop = r.I32();
  g_Movie.SetLoop(loopTop, r.I32());
  return true;
}

bool WaitForMovieEnd(CScenarioVM& vm, const uint8_t*, const uint8_t*) {
  g_Movie.WaitForEnd(vm);
  return true;
}

bool StopMovie(CScenarioVM&, const uint8_t*, const uint8_t*) {
  g_Movie.Stop();
  return true;
}

bool SetMovieVolume(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t volume = r.Value();
  g_Movie.SetVolume(volume, r.TimeMs());
  return true;
}

// Read under the player's mutex, stored after it is let go: a system
// variable as destination applies its change.
bool GetMovieVolume(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  const int32_t v = g_Movie.VolumeTarget();
  OperandReader(p, end).Store(v);
  return true;
}

const OpcodeRow kRows[] = {
    {op::kMovie, PlayMovie},         {op::kMovieLoop, SetMovieLoop},     {op::kMovieEndWait, WaitForMovieEnd},
    {op::kMovStop, StopMovie},       {op::kMovSetVol, SetMovieVolume},   {op::kMovGetVol, GetMovieVolume},
};

}  // namespace

void RegisterMovieCommands() {
  RegisterOpcodeHandlers(kRows);
}

void UnregisterMovieCommands() {
  UnregisterOpcodeHandlers(kRows);
}

}  // namespace tovrik
