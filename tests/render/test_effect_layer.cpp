// The effect layer's logic on a device without GL: fades, shakes, screen
// effect counters, the waits they end, the scene and target sizes they
// prepare, the mesh, and the save block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "platform/bytes.h"
#include "platform/random.h"
#include "render/effect_layer.h"
#include "script/input_state.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {
namespace {

// A window system with a back buffer of a fixed size and no GL: render
// targets are made (they are CPU-side objects) but nothing is drawn.
class NullBackend : public DisplayBackend {
 public:
  NullBackend(int32_t w, int32_t h) : w_(w), h_(h) {}
  bool CheckDeviceType(gfx::Format f, bool) override { return f == gfx::Format::kX8R8G8B8; }
  bool CheckTextureFormat(gfx::Format) override { return true; }
  bool ListModes(gfx::Format, std::vector<DisplayMode>&) override { return true; }
  gfx::DeviceResult CreateDevice(const PresentParams&) override { return gfx::DeviceResult::kOk; }
  gfx::DeviceResult Reset(const PresentParams&) override { return gfx::DeviceResult::kOk; }
  gfx::DeviceResult TestCooperativeLevel() override { return gfx::DeviceResult::kOk; }
  void SetWindowStyle(bool, const WindowRect&) override {}
  WindowRect GetWindowRect() override { return {0, 0, w_, h_}; }
  void GetBackBufferSize(const PresentParams&, int32_t& w, int32_t& h) override {
    w = w_;
    h = h_;
  }
  void ReleaseDevice() override {}
  void Sleep(uint32_t) override {}

 private:
  int32_t w_, h_;
};

class EffectLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSystemVariables();
    g_SystemSetting = CSystemSetting();
    g_Input.Reset();
    // A machine without a thread that runs, so that waits can begin.
    vm_.Stop();
    Open(1280, 720);
  }
  void TearDown() override {
    layer_.reset();
    g_Input.Reset();
    g_SystemSetting = CSystemSetting();
    FreeSystemVariables();
  }

  void Open(int32_t w, int32_t h) {
    layer_.reset();
    device_ = std::make_unique<GraphicsDevice>();
    device_->Configure(w, h, u"test");
    device_->SetBackend(std::make_unique<NullBackend>(w, h));
    ASSERT_EQ(device_->CreateGraphicsDevice(false), 0);
    device_->BeginFrame();  // takes the back buffer's size
    layer_ = std::make_unique<CEffectLayer>(*device_, vm_);
    ASSERT_TRUE(layer_->Create());
  }

  // A new wait of the machine, as a command takes it.
  uint32_t Wait() {
    vm_.EndWait(vm_.CurrentWaitKey());
    return vm_.BeginWait();
  }
  bool Waiting(uint32_t key) const { return vm_.IsWaiting() && vm_.CurrentWaitKey() == key; }

  void Step(uint32_t ms, bool paused = false) {
    layer_->Input(ms, paused);
    layer_->Update(ms, paused);
  }
  // One drawn frame: prepare, draw (nothing reaches a screen).
  void DrawFrame() {
    layer_->PrepareScreenEffect();
    layer_->Draw();
  }
  CEffectLayer::Status S() const { return layer_->GetStatus(); }

  CScenarioVM vm_;
  std::unique_ptr<GraphicsDevice> device_;
  std::unique_ptr<CEffectLayer> layer_;
};

TEST_F(EffectLayerTest, FadesFollowTheirTime) {
  // 510 ms: the alpha is elapsed / 2.
  for (bool fromColour : {true, false}) {
    const uint32_t key = Wait();
    layer_->StartFade(fromColour, 0x000000, 510, key);
    EXPECT_EQ(S().fadeAlpha, fromColour ? 255 : 0);
    EXPECT_TRUE(S().dirty);
    Step(100);
    Step(100);
    EXPECT_EQ(S().fadeAlpha, fromColour ? 155 : 100);
    EXPECT_TRUE(Waiting(key));
    Step(309);
    EXPECT_EQ(S().fadeAlpha, fromColour ? 1 : 254);
    Step(1);
    EXPECT_FALSE(vm_.IsWaiting());
    EXPECT_EQ(S().fadeState, fromColour ? kFadeNone : kFadeCovered);
    EXPECT_EQ(S().fadeQuad, !fromColour);
    EXPECT_EQ(S().waitKey, 0u);
    if (!fromColour) {
      EXPECT_EQ(S().fadeAlpha, 255);
    }
  }
  // A covered screen stays covered until the fade is cleared.
  Step(10000);
  EXPECT_EQ(S().fadeState, kFadeCovered);
  layer_->ClearEffects();
  EXPECT_EQ(S().fadeState, kFadeRemove);
  Step(0);
  EXPECT_EQ(S().fadeState, kFadeNone);
  EXPECT_FALSE(S().fadeQuad);
}

TEST_F(EffectLayerTest, ZeroAndOffFadesCompleteAtTheNextUpdate) {
  g_SystemVariables[sysvar::EffectMode] = 0;
  uint32_t key = Wait();
  layer_->StartFade(false, 0xFFFFFF, 1000, key);
  Step(16);
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_EQ(S().fadeState, kFadeCovered);
  g_SystemVariables[sysvar::EffectMode] = 1;
  for (int32_t duration : {0, -5}) {
    key = Wait();
    layer_->StartFade(true, 0, duration, key);
    Step(0);
    EXPECT_FALSE(vm_.IsWaiting()) << duration;
    EXPECT_EQ(S().fadeState, kFadeNone);
  }
}

TEST_F(EffectLayerTest, LongFadesComputeTheirAlphaWideEnough) {
  // elapsed x 255 passes 32 bits long before the fade ends.
  layer_->StartFade(false, 0, 100000000, 0);
  ByteWriter w;
  layer_->SaveState(w);
  StoreU32(&w.Data()[12], 50000000);
  ByteReader r(w.Data().data(), w.Size());
  layer_->LoadState(r);
  Step(0);
  EXPECT_EQ(S().fadeAlpha, 127);
}

TEST_F(EffectLayerTest, FadeBlockAndItsRestore) {
  layer_->StartFade(false, 0x000000, 510, 0);
  Step(100);
  Step(100);
  ByteWriter w;
  EXPECT_EQ(layer_->SaveState(w), 64u);
  ASSERT_EQ(w.Size(), 64u);
  const uint8_t head[16] = {0x3C, 0, 0, 0, 3, 0, 0, 0, 0xFE, 1, 0, 0, 0xC8, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(w.Data().begin(), w.Data().begin() + 16),
            std::vector<uint8_t>(head, head + 16));
  EXPECT_EQ(LoadU32(&w.Data()[24]), 100u);

  CEffectLayer other(*device_, vm_);
  ASSERT_TRUE(other.Create());
  ByteReader r(w.Data().data(), w.Size());
  other.LoadState(r);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_TRUE(other.GetStatus().fadeQuad);  // the quad at its saved alpha
  EXPECT_EQ(other.GetStatus().fadeAlpha, 100);
  ByteWriter again;
  other.SaveState(again);
  EXPECT_EQ(again.Data(), w.Data());
}

TEST_F(EffectLayerTest, CraftedBlocks) {
  layer_->StartFade(true, 0x123456, 900, 0);
  layer_->SetShake(kShakeGrowBoth, 3, 100);
  ByteWriter good;
  layer_->SaveState(good);
  auto loaded = [&](std::vector<uint8_t> b) {
    CEffectLayer l(*device_, vm_);
    ByteReader r(b.data(), b.size());
    l.LoadState(r);
    return l.GetStatus();
  };
  // Another length, or fewer bytes than it says: nothing is restored.
  std::vector<uint8_t> b = good.Data();
  StoreU32(b.data(), 56);
  EXPECT_EQ(loaded(b).fadeState, kFadeNone);
  b = good.Data();
  b.resize(40);
  EXPECT_EQ(loaded(b).fadeState, kFadeNone);
  EXPECT_EQ(loaded({0, 0, 0, 0}).fadeState, kFadeNone);
  // Out-of-range states and kinds become none; floats that are not finite 0.
  b = good.Data();
  StoreU32(&b[4], 9);
  StoreU32(&b[28], 7);
  StoreU32(&b[36], std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()));
  StoreU32(&b[52], std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()));
  CEffectLayer::Status s = loaded(b);
  EXPECT_EQ(s.fadeState, kFadeNone);
  EXPECT_FALSE(s.fadeQuad);
  EXPECT_EQ(s.shakeKind, kShakeNone);
  EXPECT_EQ(s.effectStrength, 0.0f);
  b = good.Data();
  StoreU32(&b[36], std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()));
  s = loaded(b);
  EXPECT_EQ(s.fadeState, kFadeFromColour);
  EXPECT_EQ(s.shakeKind, kShakeGrowBoth);
}

TEST_F(EffectLayerTest, Shakes) {
  SeedRandom(1);
  // Falling from 10 to 0 over a second, horizontally.
  layer_->SetShake(kShakeFadeHorizontal, 10, 1000);
  float maxX = 0;
  for (int t = 10; t < 1000; t += 10) {
    Step(10);
    const float limit = 10.0f * float(1000 - t) / 1000 * 1.0001f;
    EXPECT_LE(std::fabs(S().shakeX), limit) << t;
    EXPECT_EQ(S().shakeY, 0.0f);
    if (t == 500) {
      EXPECT_LE(std::fabs(S().shakeX), 5.0005f);
    }
    maxX = std::max(maxX, std::fabs(S().shakeX));
  }
  EXPECT_GT(maxX, 3.0f);
  Step(10);
  EXPECT_EQ(S().shakeKind, kShakeNone);
  EXPECT_EQ(S().shakeX, 0.0f);

  // Growing: full strength after its time, until cleared.
  layer_->SetShake(kShakeGrowVertical, 10, 100);
  Step(100);
  float maxY = 0;
  for (int i = 0; i < 200; ++i) {
    Step(16);
    EXPECT_EQ(S().shakeX, 0.0f);
    EXPECT_LE(std::fabs(S().shakeY), 10.001f);
    maxY = std::max(maxY, std::fabs(S().shakeY));
  }
  EXPECT_GT(maxY, 9.0f);
  EXPECT_EQ(S().shakeKind, kShakeGrowVertical);

  // Paused, a shake stands.
  const float y = S().shakeY;
  Step(16, true);
  EXPECT_EQ(S().shakeY, y);

  // No time: full strength at once (not 0 / 0), or ended at once.
  layer_->SetShake(kShakeGrowBoth, 4, 0);
  Step(16);
  EXPECT_TRUE(std::isfinite(S().shakeX) && std::isfinite(S().shakeY));
  EXPECT_LE(std::fabs(S().shakeX), 4.001f);
  EXPECT_GT(std::fabs(S().shakeX) + std::fabs(S().shakeY), 0.0f);
  layer_->SetShake(kShakeFadeBoth, 4, 0);
  Step(16);
  EXPECT_EQ(S().shakeKind, kShakeNone);
  layer_->SetShake(kShakeGrowHorizontal, 4, 100);
  Step(16);
  layer_->ClearEffects();
  float x, yy;
  layer_->GetShakeOffset(x, yy);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(S().shakeKind, kShakeNone);
}

TEST_F(EffectLayerTest, OnlyFreezeAndCrossFadeKeepTheirWait) {
  for (int32_t kind : {1, 2, 17, 18, 33, 34, 50, 66, 7}) {
    const uint32_t key = Wait();
    layer_->SetScreenEffect(key, 1000, kind, 5);
    EXPECT_FALSE(vm_.IsWaiting()) << kind;
    EXPECT_EQ(S().effectKind, kind);
    EXPECT_TRUE(S().dirty);
  }
  for (int32_t kind : {kFreeze, kCrossFade}) {
    const uint32_t key = Wait();
    layer_->SetScreenEffect(key, 1000, kind, 0);
    EXPECT_TRUE(Waiting(key)) << kind;
    EXPECT_EQ(S().waitKey, key);
  }
}

TEST_F(EffectLayerTest, CountersRunAlsoWhilePaused) {
  layer_->SetScreenEffect(0, 1000, kMosaicGrow, 20);
  for (int i = 0; i < 5; ++i) Step(100, true);
  EXPECT_EQ(S().effectCounter, 500u);
  Step(700, true);
  EXPECT_EQ(S().effectCounter, 1000u);  // holds
  EXPECT_EQ(S().effectKind, kMosaicGrow);

  layer_->SetScreenEffect(0, 250, kBlurShrink, 20);
  EXPECT_EQ(S().effectCounter, 250u);
  Step(100, true);
  Step(100, true);
  EXPECT_EQ(S().effectCounter, 50u);
  Step(100, true);
  EXPECT_EQ(S().effectKind, kScreenEffectNone);
  EXPECT_TRUE(std::isnan(S().effectRate));

  // A fade stands meanwhile.
  layer_->StartFade(false, 0, 100, 0);
  Step(50, true);
  EXPECT_EQ(S().fadeAlpha, 0);

  // Kinds outside the table do not count.
  layer_->SetScreenEffect(0, 300, 50, 20);
  Step(100);
  EXPECT_EQ(S().effectKind, 50);
  EXPECT_EQ(S().effectCounter, 0u);
}

TEST_F(EffectLayerTest, WaveAmplitudeAndPhase) {
  layer_->SetScreenEffect(0, 1000, kWaveGrow, 36);
  Step(500);
  EXPECT_NEAR(S().effectRate, 18.0f / 720, 1e-6f);
  layer_->SetScreenEffect(0, 1000, kWaveShrink, 0);  // keeps the strength
  Step(250);
  EXPECT_NEAR(S().effectRate, 27.0f / 720, 1e-6f);
}

TEST_F(EffectLayerTest, WaitCancelFinishesFadesAndCrossFades) {
  g_SystemSetting.waitCancel = 1;
  uint32_t key = Wait();
  layer_->StartFade(true, 0, 5000, key);
  g_Input.buttons[button::kLeft] = kButtonPressed | kButtonDown;
  Step(16, true);  // not while paused
  EXPECT_TRUE(Waiting(key));
  Step(16);
  EXPECT_FALSE(vm_.IsWaiting());

  key = Wait();
  layer_->SetScreenEffect(key, 5000, kCrossFade, 0);
  g_Input.buttons[button::kLeft] = 0;
  g_Input.buttons[button::kOk] = kButtonPressed;
  layer_->Input(16, false);
  EXPECT_EQ(S().effectCounter, 0u);
  layer_->Update(16, false);
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_EQ(S().effectKind, kScreenEffectNone);

  // Without the setting a click changes nothing.
  g_SystemSetting.waitCancel = 0;
  key = Wait();
  layer_->StartFade(false, 0, 5000, key);
  Step(16);
  EXPECT_TRUE(Waiting(key));
  EXPECT_EQ(layer_->Input(16, false), kInputPassed);
}

TEST_F(EffectLayerTest, ScenesAndTargetsPerKind) {
  struct Case {
    int32_t kind;
    float strength;
    uint32_t duration, at;
    int32_t sceneW, sceneH, t0w, t0h, t1w, t1h;
    float scale;
  } cases[] = {
      {kMosaicGrow, 20, 1000, 500, 256, 144, 1280, 720, 0, 0, 5.0f},
      {kMosaicGrow, 20, 0, 0, 64, 36, 1280, 720, 0, 0, 20.0f},  // no time: full strength
      {kMosaicShrink, 20, 0, 0, 1280, 720, 1280, 720, 0, 0, 0.1f},
      {kBlurGrow, 20, 1000, 1000, 480, 270, 480, 270, 1280, 270, 20.0f},
      {kBlurGrow, 5, 1000, 1000, 1280, 720, 1280, 720, 1280, 720, 5.0f},
      {kBlurGrow, 8, 0, 0, 1200, 675, 1200, 675, 1280, 675, 8.0f},
      {kWaveGrow, 5, 1000, 300, 1280, 720, 1280, 720, 0, 0, -1},  // no scale
      {kFreeze, 0, 0, 0, 1280, 720, 1280, 720, 0, 0, 0.1f},
  };
  for (const Case& c : cases) {
    layer_->SetScreenEffect(0, c.duration, c.kind, c.strength);
    if (c.at) Step(c.at);
    layer_->PrepareScreenEffect();
    CEffectLayer::Status s = S();
    EXPECT_TRUE(s.redirected) << c.kind;
    if (c.scale > 0) {
      EXPECT_NEAR(s.effectScale, c.scale, 1e-4f) << c.kind;
    }
    EXPECT_EQ(s.sceneWidth, c.sceneW) << c.kind;
    EXPECT_EQ(s.sceneHeight, c.sceneH) << c.kind;
    EXPECT_EQ(s.target0Width, c.t0w) << c.kind;
    EXPECT_EQ(s.target0Height, c.t0h) << c.kind;
    EXPECT_EQ(s.target1Width, c.t1w) << c.kind;
    EXPECT_EQ(s.target1Height, c.t1h) << c.kind;
    layer_->Draw();
    EXPECT_EQ(S().redirected, c.kind == kFreeze) << c.kind;
    EXPECT_FALSE(S().dirty) << c.kind;
    layer_->ClearEffects();
  }
}

TEST_F(EffectLayerTest, FreezeCapturesOnceAndCrossFadeReleasesIt) {
  uint32_t key = Wait();
  layer_->SetScreenEffect(key, 0, kFreeze, 0);
  Step(16);  // nothing captured yet
  EXPECT_TRUE(Waiting(key));
  DrawFrame();
  EXPECT_TRUE(S().redirected);
  Step(16);
  EXPECT_FALSE(vm_.IsWaiting());
  // Further frames draw the held picture without capturing again.
  layer_->PrepareScreenEffect();
  EXPECT_TRUE(S().redirected);
  layer_->Draw();

  key = Wait();
  layer_->SetScreenEffect(key, 100, kCrossFade, 0);
  EXPECT_EQ(S().target0Width, 1280);
  Step(60);
  EXPECT_TRUE(Waiting(key));
  Step(60);
  EXPECT_FALSE(vm_.IsWaiting());
  EXPECT_FALSE(S().redirected);
  EXPECT_EQ(S().target0Width, 0);
  EXPECT_EQ(S().effectKind, kScreenEffectNone);
  EXPECT_TRUE(S().dirty);

  // A cross-fade of no time ends at the next update.
  key = Wait();
  layer_->SetScreenEffect(key, 0, kCrossFade, 0);
  Step(0);
  EXPECT_FALSE(vm_.IsWaiting());
}

TEST_F(EffectLayerTest, ReleasedTargetsEndTheHeldPicture) {
  for (bool byReset : {true, false}) {
    layer_->SetScreenEffect(0, 0, kFreeze, 0);
    DrawFrame();
    ASSERT_TRUE(S().redirected);
    if (byReset) {
      // The device applies a new back buffer at the next frame.
      device_->SetReleaseTargetsHook([this] { layer_->ReleaseRenderTargets(); });
      device_->ResetDevice();
      device_->BeginFrame();
      device_->SetReleaseTargetsHook(nullptr);
    } else {
      layer_->ClearEffects();
    }
    EXPECT_FALSE(S().redirected);
    EXPECT_EQ(S().target0Width, 0);
    // The next capture captures anew.
    layer_->SetScreenEffect(0, 0, kFreeze, 0);
    layer_->PrepareScreenEffect();
    EXPECT_TRUE(S().redirected);
    EXPECT_EQ(S().target0Width, 1280);
    layer_->Draw();
    layer_->ClearEffects();
  }
}

TEST_F(EffectLayerTest, AnEffectChangedWhileTheLayersDrawIsNotComposed) {
  for (int change = 0; change < 2; ++change) {
    layer_->SetScreenEffect(0, 0, kMosaicGrow, 4);
    layer_->PrepareScreenEffect();
    ASSERT_NE(device_->Gl().GetRenderTarget(), nullptr);
    if (change == 0)
      layer_->SetScreenEffect(0, 0, kFreeze, 0);
    else
      layer_->ClearEffects();
    layer_->Draw();
    // Back on the frame's own target, nothing taken for a capture, and
    // another frame asked for.
    EXPECT_EQ(device_->Gl().GetRenderTarget(), nullptr);
    EXPECT_FALSE(S().redirected);
    EXPECT_TRUE(S().dirty);
  }
  layer_->PrepareScreenEffect();  // the freeze of the first round was cleared
  EXPECT_FALSE(S().redirected);
}

TEST_F(EffectLayerTest, KindsOutsideTheTableShowNothing) {
  for (int32_t kind : {50, 66, 3}) {
    const uint32_t key = Wait();
    layer_->SetScreenEffect(key, 500, kind, 10);
    EXPECT_FALSE(vm_.IsWaiting());
    DrawFrame();
    EXPECT_FALSE(S().redirected) << kind;
    EXPECT_EQ(S().target0Width, 0) << kind;
    EXPECT_EQ(S().effectKind, kind);
  }
}

TEST_F(EffectLayerTest, ReplacedKeysAreEnded) {
  // The story waits on a fade; a script called on top starts another.
  const uint32_t story = Wait();
  layer_->StartFade(false, 0, 5000, story);
  ASSERT_TRUE(vm_.PushScenarioFrame(true));
  ASSERT_EQ(vm_.Frame(0).savedKey, story);
  const uint32_t called = Wait();
  layer_->StartFade(true, 0, 5000, called);
  EXPECT_EQ(vm_.Frame(0).savedKey, 0u);  // the story goes on when the call returns
  EXPECT_TRUE(Waiting(called));

  // ClearEffects ends the kept key.
  layer_->ClearEffects();
  EXPECT_FALSE(vm_.IsWaiting());

  // A freeze replaced by another freeze, by a fade, or by a kind that does
  // not wait.
  uint32_t a = Wait();
  layer_->SetScreenEffect(a, 0, kFreeze, 0);
  ASSERT_TRUE(vm_.PushScenarioFrame(true));
  uint32_t b = Wait();
  layer_->SetScreenEffect(b, 0, kFreeze, 0);
  EXPECT_EQ(vm_.Frame(1).savedKey, 0u);
  EXPECT_EQ(S().waitKey, b);
  ASSERT_TRUE(vm_.PushScenarioFrame(true));
  uint32_t c = Wait();
  layer_->SetScreenEffect(c, 0, kMosaicGrow, 3);
  EXPECT_EQ(vm_.Frame(2).savedKey, 0u);
  EXPECT_EQ(S().waitKey, 0u);
  EXPECT_FALSE(vm_.IsWaiting());

  // A running fade keeps its key when a screen effect starts.
  const uint32_t fade = Wait();
  layer_->StartFade(false, 0, 100, fade);
  layer_->SetScreenEffect(0, 0, kBlurGrow, 3);
  EXPECT_EQ(S().waitKey, fade);
  Step(100);
  EXPECT_FALSE(vm_.IsWaiting());
}

TEST_F(EffectLayerTest, Mesh) {
  struct Case {
    int32_t w, h, columns, quads;
  } cases[] = {{1280, 720, 17, 200}, {720, 1280, 5, 68}, {300, 1000, 3, 48},
               {200, 1000, 2, 42},   {100, 1000, 1, 42}, {1, 1000, 1, 42}};
  for (const Case& c : cases) {
    Open(c.w, c.h);
    CEffectLayer::MeshInfo m = layer_->GetMesh();
    EXPECT_EQ(m.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(m.rows, 10);
    EXPECT_EQ(m.quads, c.quads) << c.w << "x" << c.h;
    ASSERT_EQ(m.indices.size(), size_t(2 * (c.columns + 2) * 10));
    // Row i: a, a, b, a+1, b+1 ... a+c, b+c, b+c.
    const int cols = c.columns;
    for (int i = 0; i < 10; ++i) {
      const uint16_t* r = &m.indices[size_t(i) * size_t(2 * (cols + 2))];
      const uint16_t a = uint16_t((cols + 1) * i), b = uint16_t(a + cols + 1);
      EXPECT_EQ(r[0], a);
      EXPECT_EQ(r[1], a);
      EXPECT_EQ(r[2], b);
      for (int j = 1; j <= cols; ++j) {
        EXPECT_EQ(r[2 * j + 1], a + j);
        EXPECT_EQ(r[2 * j + 2], b + j);
      }
      EXPECT_EQ(r[2 * cols + 3], b + cols);
    }
    // Every vertex starts white at depth 0.5.
    for (const TexturedVertex& v : layer_->MeshVertices()) {
      EXPECT_EQ(v.z, 0.5f);
      EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
    }
    // The blur writes its 42 copies into every mesh.
    layer_->SetScreenEffect(0, 0, kBlurGrow, 2);
    DrawFrame();
  }
}

}  // namespace
}  // namespace tovrik
