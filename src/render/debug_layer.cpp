#include "render/debug_layer.h"

#include <atomic>

#include "platform/format.h"
#include "render/graphics_device.h"
#include "render/matrix.h"
#include "script/scenario_vm.h"
#include "script/settings.h"

namespace tovrik {

CDebugLayer g_DebugLayer(EngineFonts(), g_GraphicsDevice);

namespace {

// The layer whose Create installed the trace hook; the hook is a plain
// function.
std::atomic<CDebugLayer*> g_traced{nullptr};

void TraceHook(const std::array<std::u16string, 5>& lines) {
  if (CDebugLayer* layer = g_traced.load()) layer->SetScriptTrace(lines);
}

int32_t LineTop(int32_t line, int32_t fontSize) { return line * (fontSize + 4) + 4; }

}  // namespace

// The height is six bands of fontSize + 4, plus 4 texels above and 4 below. Positions are divided
// by the screen height on both axes: font size 20 on 1280 x 720 gives a 408 x 152 box from (852,
// 20) to (1260, 172), about (1.18, 0.03) to (1.75, 0.24) in screen units.
DebugBox ComputeDebugBox(int32_t fontSize, int32_t screenWidth, int32_t screenHeight) {
  DebugBox box;
  box.width = 20 * fontSize + 8;
  box.height = 6 * fontSize + 32;
  const float h = float(screenHeight);
  box.position = {float(screenWidth - box.width - 20) / h, 20.0f / h, float(screenWidth - 20) / h,
                  float(box.height + 20) / h};
  return box;
}

gfx::Rect DebugLineBand(int32_t line, int32_t fontSize, int32_t textureWidth) {
  const int32_t top = LineTop(line, fontSize);
  return {0, top, textureWidth, top + fontSize + 4};
}

CDebugLayer::CDebugLayer(IFontSet& fonts, GraphicsDevice& device) : fonts_(fonts), device_(device) {}

CDebugLayer::~CDebugLayer() {
  CDebugLayer* self = this;
  // The exchange succeeds just for the layer that owns the hook, so destroying another layer
  // leaves the hook in place.
  if (g_traced.compare_exchange_strong(self, nullptr)) SetScriptTraceHook(nullptr);
}

bool CDebugLayer::Create() {
  Destroy();
  {
    CMutexLock l(mutex_);
    fontSize_ = g_SystemSetting.fontSizes[size_t(kDebugFont)];
    const DebugBox box =
        ComputeDebugBox(fontSize_, g_SystemSetting.screenWidth, g_SystemSetting.screenHeight);
    if (!texture_.Create(box.width, box.height, gfx::Format::kA8R8G8B8) || !quad_.Create(1, true)) {
      Destroy();
      return false;
    }
    FillTexture(kDebugBoxColour, texture_, nullptr);
    quad_.SetQuad(0, 0xFFFFFFFFu, box.position, {0, 0, 1, 1});
    // A new texture holds no text yet.
    for (int i = 0; i < kDebugLineCount; ++i) changed_[size_t(i)] = !lines_[size_t(i)].empty();
    created_ = true;
  }
  // Stored before the hook is installed, so that the hook's first call already finds the layer.
  g_traced.store(this);
  SetScriptTraceHook(TraceHook);
  return true;
}

void CDebugLayer::Destroy() {
  CDebugLayer* self = this;
  if (g_traced.compare_exchange_strong(self, nullptr)) SetScriptTraceHook(nullptr);
  CMutexLock l(mutex_);
  created_ = false;
  texture_.Release();
  quad_.Release();
}

void CDebugLayer::Update(uint32_t elapsed, bool) {
  if (!primed_) {
    primed_ = true;
    return;
  }
  frameSum_ += elapsed;
  if (++frameCount_ == kDebugFramesPerMean) {
    // Integer division drops the fraction: a sum of 1667 over 100 frames reads "16 ms".
    const std::u16string text = Format(u"%d ms", int32_t(frameSum_ / frameCount_));
    frameSum_ = 0;
    frameCount_ = 0;
    CMutexLock l(mutex_);
    SetLine(0, text);
  }
}

bool CDebugLayer::NeedsRedraw() {
  if (!created_) return false;
  CMutexLock l(mutex_);
  bool drawn = false;
  for (int i = 0; i < kDebugLineCount; ++i) {
    if (!changed_[size_t(i)]) continue;
    const gfx::Rect band = DebugLineBand(i, fontSize_, texture_.width);
    // The band is filled before drawing, so a shorter or empty text leaves nothing of the old one.
    FillTexture(kDebugBoxColour, texture_, &band);
    const std::u16string& text = lines_[size_t(i)];
    if (!text.empty())
      fonts_.DrawText(kDebugFont, texture_, text.c_str(), 4, band.top + 2, 0xFFFFFFFFu, kGlyphPlain, 0);
    changed_[size_t(i)] = false;
    drawn = true;
  }
  return drawn;
}

void CDebugLayer::Draw() {
  if (!created_) return;
  gfx::GlDevice& gl = device_.Gl();
  Matrix4 identity;
  SetIdentityMatrix(identity);
  gl.SetAlphaBlend(true);
  gl.SetTransform(gfx::TransformKind::kWorld, identity.Data());
  quad_.Bind(gl);
  gl.SetTexture(0, texture_.texture);
  gl.DrawStrip(0, 2);
}

void CDebugLayer::SetScriptTrace(const std::array<std::u16string, 5>& lines) {
  // One lock spans the five lines, so a redraw cannot mix two traces.
  CMutexLock l(mutex_);
  if (!lines[0].empty()) SetLine(1, lines[0]);
  for (int i = 1; i < 5; ++i) SetLine(i + 1, lines[size_t(i)]);
}

std::u16string CDebugLayer::Line(int i) const {
  CMutexLock l(mutex_);
  return i >= 0 && i < kDebugLineCount ? lines_[size_t(i)] : std::u16string();
}

void CDebugLayer::SetLine(int i, std::u16string text) {
  std::u16string& line = lines_[size_t(i)];
  if (line == text) return;
  line = std::move(text);
  changed_[size_t(i)] = true;
}

}  // namespace tovrik
