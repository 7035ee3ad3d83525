/*
 * Puts one movie player into the layer stack, forwarding updates, redraw checks and drawing to it.
 * Input alone has logic of its own: it reads the wait-cancel setting and the buttons and may start
 * a fade-out, but passes the input on in every case.
 */
#include "media/movie_layer.h"

#include "media/movie.h"
#include "render/graphics_device.h"
#include "script/input_state.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

CMovieLayer g_MovieLayer;

CMovieLayer::CMovieLayer() : CMovieLayer(g_Movie, g_GraphicsDevice, g_Input) {}

CMovieLayer::CMovieLayer(CMovie& movie, GraphicsDevice& device, InputState& input)
    : movie_(movie), device_(device), input_(input) {}

int CMovieLayer::Input(uint32_t, bool) {
  if (!g_SystemSetting.waitCancel) return kInputPassed;
  if (!IsPressed(input_, button::kLeft) && !IsPressed(input_, button::kOk)) return kInputPassed;
  // A movie played without a wait key cannot be skipped.
  CMutexLock lock(movie_.Mutex());
  // The lock spans the test and the fade, so no other thread can swap the movie in between.
  if (movie_.IsRunning() && movie_.WaitKey() != 0)
    movie_.FadeOut(g_SystemVariables[sysvar::FadeTime1].load());
  return kInputPassed;
}

void CMovieLayer::Update(uint32_t elapsed, bool paused) { movie_.Update(paused, elapsed); }

bool CMovieLayer::NeedsRedraw() { return movie_.NeedsRedraw(); }

void CMovieLayer::Draw() { movie_.Draw(device_); }

bool CMovieLayer::IsSeeThrough() { return !movie_.IsRunning(); }

}  // namespace tovrik
