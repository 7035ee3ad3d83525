// The effect layer, above the picture layers and below the message window:
// colour fades drawn as a quad over what is below, screen shakes whose
// offsets the picture layers add to their positions, and screen effects
// (mosaic, blur, wave, freeze, cross-fade) that redirect the drawing of the
// layers below into a render target and compose it onto the screen. The
// message window and the screens above are never affected.
//
// Threads: script commands start and clear effects, save workers save and
// restore the block, the game thread steps, prepares and draws; every
// operation takes the layer's mutex. Waits are ended only after it is
// released (PendingResume).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync.h"
#include "render/graphics_device.h"
#include "render/layer.h"
#include "render/quad_buffer.h"
#include "script/scenario_vm.h"

namespace tovrik {

enum FadeState : int32_t {
  kFadeNone = 0,
  kFadeRemove = 1,      // removed at the next update
  kFadeFromColour = 2,  // the colour covers the screen and clears
  kFadeToColour = 3,
  kFadeCovered = 4,  // the colour stays until cleared
};

enum ShakeKind : int32_t {
  kShakeNone = 0,
  // The strength grows to full over the duration, then holds.
  kShakeGrowHorizontal = 1,
  kShakeGrowVertical = 2,
  kShakeGrowBoth = 3,
  // The strength falls to 0 over the duration, then the shake ends.
  kShakeFadeHorizontal = 4,
  kShakeFadeVertical = 5,
  kShakeFadeBoth = 6,
};

enum ScreenEffectKind : int32_t {
  kScreenEffectNone = 0,
  kMosaicGrow = 1,
  kMosaicShrink = 2,
  kBlurGrow = 17,
  kBlurShrink = 18,
  kWaveGrow = 33,
  kWaveShrink = 34,  // keeps the strength of the running wave
  kFreeze = 49,      // captures the picture below once and keeps showing it
  kCrossFade = 65,   // from the frozen picture to the live one
};

inline constexpr uint32_t kEffectStateBytes = 64;
inline constexpr int32_t kMeshRows = 10;
inline constexpr int32_t kBlurTaps = 21;  // k = -10 .. 10

class CEffectLayer : public CLayer {
 public:
  explicit CEffectLayer(GraphicsDevice& device = g_GraphicsDevice, CScenarioVM& vm = g_ScenarioVM);

  bool Create() override;
  void Destroy() override;
  // Removes the fade; the shake and the screen effect stay.
  void Reset() override;
  // Never takes input; a click with the wait-cancel setting on finishes a
  // fade or a cross-fade.
  int Input(uint32_t elapsed, bool paused) override;
  // Fades and shakes stand while paused; screen effects go on counting.
  void Update(uint32_t elapsed, bool paused) override;
  bool NeedsRedraw() override;
  void Draw() override;
  uint32_t GetStateSize() override { return kEffectStateBytes; }
  uint32_t SaveState(ByteWriter& out) override;
  void LoadState(ByteReader& in) override;
  // Only a block of the layer's own length is taken.
  bool CheckState(const uint8_t* data, size_t size) const override;

  // The fade command: into the colour (0x00RRGGBB) or out of it; the layer
  // keeps the key and ends it when the fade is done.
  void StartFade(bool fromColour, uint32_t colour, int32_t duration, uint32_t key);
  // Removes fades, shakes and screen effects (a frozen picture included).
  void ClearEffects();
  // The screen-effect command. Freeze and cross-fade keep the key until they
  // are done; every other kind ends it at once.
  void SetScreenEffect(uint32_t key, uint32_t duration, int32_t kind, float strength);
  // The shake command.
  void SetShake(int32_t kind, float strength, uint32_t duration);
  // Pixels the picture layers add to their positions.
  void GetShakeOffset(float& x, float& y) const;

  // Game thread, after the frame's states, viewport and projection are set
  // and before any layer draws: points the drawing of the layers below at
  // the effect's render target.
  void PrepareScreenEffect();
  // Game thread, before a new back buffer takes effect: the targets go
  // (and with them a frozen picture).
  void ReleaseRenderTargets();

  // For inspection.
  struct Status {
    int32_t fadeState = 0, fadeDuration = 0, fadeElapsed = 0;
    uint8_t fadeAlpha = 0;
    uint32_t waitKey = 0;
    bool fadeQuad = false;
    int32_t shakeKind = 0;
    float shakeX = 0, shakeY = 0;
    int32_t effectKind = 0;
    uint32_t effectDuration = 0, effectCounter = 0;
    float effectStrength = 0, effectRate = 0, effectScale = 0;
    bool redirected = false;
    int32_t sceneWidth = 0, sceneHeight = 0;
    int32_t target0Width = 0, target0Height = 0, target1Width = 0, target1Height = 0;
    bool dirty = false;
  };
  Status GetStatus() const;
  struct MeshInfo {
    int32_t columns = 0, rows = 0, quads = 0;
    std::vector<uint16_t> indices;
  };
  MeshInfo GetMesh() const;
  // The mesh's vertices as last filled.
  std::vector<TexturedVertex> MeshVertices() const;

 private:
  bool BuildMesh();
  void ResetFade();
  void ReleaseTargets();
  // Hands the kept key to resume and forgets it.
  void TakeKey(PendingResume& resume);
  void FadeStep(uint32_t delta, PendingResume& resume);
  void ShakeStep(uint32_t delta);
  void ScreenEffectStep(uint32_t delta, PendingResume& resume);
  void EndScreenEffect();
  float EffectScale() const;
  bool EnsureTarget(std::shared_ptr<gfx::Texture>& target, int32_t width, int32_t height);
  void BackToScreen();
  void DrawScreenEffect();
  void DrawMosaic();
  void DrawBlur();
  void DrawWave();
  void DrawHeld();
  float ScreenAspect() const;

  GraphicsDevice& device_;
  CScenarioVM& vm_;
  mutable RecursiveMutex mutex_;
  bool dirty_ = false;

  int32_t fadeState_ = kFadeNone;
  int32_t fadeDuration_ = 0, fadeElapsed_ = 0;
  uint32_t waitKey_ = 0;
  uint8_t fadeAlpha_ = 0;
  uint32_t fadeColour_ = 0;
  QuadBuffer fadeQuad_;

  int32_t shakeKind_ = kShakeNone;
  uint32_t shakeDuration_ = 0;
  float shakeStrength_ = 0;
  uint32_t shakeElapsed_ = 0;
  float shakeX_ = 0, shakeY_ = 0;

  int32_t kind_ = kScreenEffectNone;
  uint32_t duration_ = 0;
  float strength_ = 0, rate_ = 0;
  uint32_t counter_ = 0;
  float scale_ = 0;
  bool redirected_ = false;
  int32_t sceneW_ = 0, sceneH_ = 0;
  int32_t viewW_ = 0, viewH_ = 0;

  QuadBuffer mesh_;
  std::shared_ptr<gfx::Buffer> indices_;
  int32_t indexCount_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  float phase_ = 0;
  std::shared_ptr<gfx::Texture> target0_, target1_;

  // The frame's own target (null: the back buffer) and viewport, held from
  // the redirection until the composition goes back to them.
  bool savedHeld_ = false;
  int32_t preparedKind_ = kScreenEffectNone;
  std::shared_ptr<gfx::Texture> savedTarget_;
  gfx::Viewport savedViewport_{};
};

extern CEffectLayer g_EffectLayer;

}  // namespace tovrik
