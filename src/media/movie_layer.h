// The movie layer: the movie of g_Movie in the layer stack, directly above
// the base picture layer. It holds nothing of its own; while a movie runs
// it covers the whole screen. Game thread only, like every layer.
#pragma once

#include "render/layer.h"

namespace tovrik {

class CMovie;
class GraphicsDevice;
struct InputState;

class CMovieLayer : public CLayer {
 public:
  CMovieLayer();
  CMovieLayer(CMovie& movie, GraphicsDevice& device, InputState& input);

  // Passes the input on. With the settings' wait-cancel on, a press of the
  // left button or OK fades a waited-for movie out over FadeTime1.
  int Input(uint32_t elapsed, bool paused) override;
  void Update(uint32_t elapsed, bool paused) override;
  // A new picture has arrived, or the picture fades out.
  bool NeedsRedraw() override;
  void Draw() override;
  // Not while the movie runs.
  bool IsSeeThrough() override;

 private:
  CMovie& movie_;
  GraphicsDevice& device_;
  InputState& input_;
};

extern CMovieLayer g_MovieLayer;

}  // namespace tovrik
