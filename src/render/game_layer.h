// The picture layers: the background at the bottom of the stack and the
// character layers above the movie layer. A layer shows its current picture
// and can hold an incoming one that a script loaded; a transition (a
// cross-fade, a slide, or a wipe shaped by a grey rule image) replaces the
// current picture with it. Each picture can move, zoom and rotate over time,
// be repeated to fill the screen and follow the effect layer's shake.
//
// Threads: the script thread loads (on a thread of the layer's own),
// transitions and moves pictures; the game thread steps and draws; save
// workers save, reset and restore. Every operation takes the layer's mutex
// (after the script machine's, before a picture's); waits are ended only
// after it is released (PendingResume).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/file_id.h"
#include "platform/sync.h"
#include "render/effect_layer.h"
#include "render/graphics_device.h"
#include "render/layer.h"
#include "render/matrix.h"
#include "render/picture.h"
#include "render/texture.h"
#include "script/scenario_vm.h"

namespace tovrik {

// The colour effect applied to every picture loaded from now on, on any
// picture layer (the colour-map command sets it).
struct PictureEffect {
  int32_t kind = kPictureEffectNone;
  TextureParams params{};
};
class PictureEffectValue {
 public:
  PictureEffect Get() const;
  void Set(const PictureEffect& effect);

 private:
  mutable std::mutex m_;
  PictureEffect value_;
};
extern PictureEffectValue g_PictureEffect;

// What StartTransition is asked for (the script's EFFECT numbers).
enum ImgEffect : int32_t {
  kImgCut = 0,
  kImgFade = 1,
  kImgScrollUp = 2,
  kImgScrollDown = 3,
  kImgScrollLeft = 4,
  kImgScrollRight = 5,
  kImgMask = 6,          // the rule image's lightest parts first
  kImgMaskNegative = 7,  // its darkest parts first
};

// What runs.
enum TransitionKind : int32_t {
  kTransitionNone = 0,
  kTransitionCrossFade = 1,
  kTransitionSlide = 2,
  kTransitionRule = 3,
  kTransitionRuleReversed = 4,
};

// The CG gallery marks a picture as seen when a transition brings it in.
// Called with the layer's mutex held; nothing until the galleries install
// it.
using UnlockCGImageHook = void (*)(const CFileID& picture);
void SetUnlockCGImageHook(UnlockCGImageHook hook);

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

// Where and how one of the two pictures is shown; screen units, zooms as
// factors, rotations in radians, times in ms.
struct PicturePlacement {
  Vec2 position;  // top-left corner of the unscaled box
  bool tile = false;
  int32_t motionElapsed = 0, motionDuration = 0;  // duration 0: no motion
  Vec2 offsetStart, offsetEnd, offset;
  Vec2 zoomStart{1, 1}, zoomEnd{1, 1}, zoom{1, 1};
  float rotationStart = 0, rotationEnd = 0, rotation = 0;
  bool loop = false;
};

// Scale, then rotation about z (x toward y), then the translation to the
// centre.
Matrix4 PictureWorld(Vec2 zoom, float rotation, Vec2 centre);
// The copies of a tiled picture (box w x h, transformed by world) that
// cover the screen (0..screenW x 0..1): indexes x0 <= i < x1, y0 <= j < y1.
// False when the transform or the box is not finite or not invertible.
struct TileSpan {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
bool ComputeTileSpan(const Matrix4& world, float w, float h, float screenW, TileSpan& out);
inline constexpr int32_t kMaxTileCopies = 16384;  // per picture and frame

inline constexpr uint32_t kPictureSlotTailBytes = 80;

class CGameLayer : public CLayer {
 public:
  // How a load fills its picture: CPicture::Load by default (tests wrap it).
  using PictureLoader = std::function<int32_t(CPicture& picture, const CFileID& id, const PictureEffect& effect,
                                              float scale, uint8_t flip)>;

  explicit CGameLayer(CScenarioVM& vm = g_ScenarioVM, GraphicsDevice& device = g_GraphicsDevice,
                      CEffectLayer& effects = g_EffectLayer);
  ~CGameLayer() override;
  CGameLayer(const CGameLayer&) = delete;
  CGameLayer& operator=(const CGameLayer&) = delete;

  // The bottom layer keeps its current picture opaque while it is replaced.
  void SetOpaqueBase(bool on);
  // The shake command sets it without the mutex.
  void SetFollowsShake(bool on) { followsShake_.store(on); }
  bool FollowsShake() const { return followsShake_.load(); }
  // Before the first load.
  void SetPictureLoader(PictureLoader loader);

  // Shut-down, with the machine stopped (not while holding its mutex): joins
  // every load thread, then drops the content.
  void Destroy() override;
  // Drops both pictures, the transition and the rule image once a running
  // load has placed its picture; positions, motions, wait keys and the
  // follows-shake flag stay.
  void Reset() override;
  // A click or OK with the wait-cancel setting on ends a transition at the
  // next Update. The input always goes on down.
  int Input(uint32_t elapsed, bool paused) override;
  // Nothing moves while paused.
  void Update(uint32_t elapsed, bool paused) override;
  bool NeedsRedraw() override;
  void Draw() override;

  // Block: u32 payload length, i32 effect kind and its 18 bytes, i32
  // transition kind, duration, elapsed, u32 wait key, i32 follows shake, the
  // slides' current start and end and incoming start and end (f32 x, y
  // each); the rule (4 zero bytes, or its identity, i32 divisor, i32 last
  // offset); then the current and the incoming slot (4 zero bytes, or the
  // picture's block and 80 bytes of placement).
  uint32_t GetStateSize() override;
  uint32_t SaveState(ByteWriter& out) override;
  // Checks the whole block first: a broken one restores nothing (the
  // reader moves past its length when that fits, else fails).
  void LoadState(ByteReader& in) override;
  // True when the block at data is whole and LoadState would take it;
  // consumed is its size.
  static bool CheckBlock(const uint8_t* data, size_t size, size_t* consumed = nullptr);
  bool CheckState(const uint8_t* data, size_t size) const override { return CheckBlock(data, size); }

  // Loads the picture on a thread of its own as the incoming one, then ends
  // the wait with key. False (the wait ended at once) when the thread cannot
  // be started. Waits first for an earlier load to place its picture.
  bool BeginLoad(uint32_t key, const CFileID& id, int32_t x, int32_t y, int32_t zoom, bool flip, bool tile);
  // Position in pixels, zoom in percent. 0 or the picture's load failure
  // code. An empty name loads nothing: a waiting picture becomes the
  // current one.
  int32_t LoadPicture(const CFileID& id, int32_t x, int32_t y, int32_t zoom, bool flip, bool tile);
  // kind: ImgEffect; duration ms; key: ended when the transition is done
  // (0 none); the rule image and its softness in percent for the wipes.
  void StartTransition(int32_t kind, int32_t duration, uint32_t key, const CFileID& rule, int32_t softness);
  // Moves the incoming picture (else the current one) by (dx, dy) pixels,
  // zooms it by (zx, zy) percent points and turns it by angle radians over
  // duration ms, from where the previous motion ends.
  void SetMotion(float dx, float dy, float zx, float zy, int32_t duration, float angle, bool loop);
  // The incoming picture becomes the current one at once.
  void FinishTransition();
  // The message window's lip-sync: the mouths of that id on both pictures.
  void StartLipSync(int32_t id);
  void StopLipSync(int32_t id);

  // For inspection.
  struct Status {
    int32_t kind = 0, duration = 0, elapsed = 0;
    uint32_t waitKey = 0;
    bool hasCurrent = false, hasIncoming = false;
    CFileID currentId, incomingId;
    float currentScale = 0, incomingScale = 0;
    int32_t currentEffect = 0;
    TextureParams currentEffectParams{};
    std::vector<AnmPart> currentParts, incomingParts;
    uint8_t currentAlpha = 0, incomingAlpha = 0;
    PicturePlacement slots[2];
    Vec2 slideCurrentStart, slideCurrentEnd, slideIncomingStart, slideIncomingEnd;
    std::shared_ptr<gfx::Texture> rule;
    CFileID ruleId;
    int32_t divisor = 1, lastOffset = 0;
    bool dirty = false;
    size_t loadThreads = 0;  // started and not yet joined
  };
  Status GetStatus() const;

 private:
  struct LoadRequest {
    CFileID id;
    int32_t x = 0, y = 0, zoom = 100;
    bool flip = false, tile = false;
  };
  struct LoadJob {
    Thread thread;
    Event placed{true, false};
  };

  int32_t Load(const LoadRequest& r, PendingResume& resume);
  void Finish(PendingResume& resume);
  void ReleaseRule();
  // The rule image as a mask at the wipe's start; false when it cannot be
  // had.
  bool StartRuleWipe(int32_t kind, const CFileID& rule, int32_t softness);
  void DrawPicture(CPicture& picture, const PicturePlacement& p, Vec2 shake);
  // Until the running load has placed its picture; then joins the loads
  // that have ended.
  void WaitForPlacedLoad();
  void JoinLoads();

  CScenarioVM& vm_;
  GraphicsDevice& device_;
  CEffectLayer& effects_;
  PictureLoader loader_;

  mutable RecursiveMutex mutex_;
  int32_t kind_ = kTransitionNone;
  std::unique_ptr<CPicture> current_, incoming_;
  PicturePlacement slots_[2];
  bool dirty_ = false;
  bool opaqueBase_ = false;
  int32_t duration_ = 0, elapsed_ = 0;
  uint32_t waitKey_ = 0;
  Vec2 slideCurrentStart_, slideIncomingStart_, slideCurrentEnd_, slideIncomingEnd_;
  TextureRecord* rule_ = nullptr;  // a private mask record
  CFileID ruleId_;
  std::unique_ptr<RuleMap> ruleMap_;
  int32_t divisor_ = 1;
  int32_t lastOffset_ = 0;
  std::atomic<bool> followsShake_{false};
  Vec2 drawnShake_;

  // The load threads, under their own lock (never waited on under the
  // layer's mutex).
  mutable std::mutex loadsMutex_;
  std::shared_ptr<LoadJob> running_;
  std::vector<std::shared_ptr<LoadJob>> ended_;
};

// The picture layer of a layer number (0 the bottom one, L from 1 to n the
// L-th character layer); null above n or where the stack holds no picture
// layer.
CGameLayer* FindPictureLayer(const LayerStack& stack, int32_t number);

}  // namespace tovrik
