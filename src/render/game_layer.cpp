/*
 * Each picture layer shows a current picture and may hold an incoming one, each with its own
 * placement and motion. A load, on its own thread or direct, puts the incoming picture in place;
 * StartTransition then fades, slides or wipes it in, Update advances the effect, and Finish makes
 * it the current one. The layer's mutex guards this state and loadsMutex_ the load threads, which
 * are waited for without holding the layer's mutex because Load takes it. Script keys are gathered
 * in a PendingResume declared before the lock, so they are resumed after its release. Positions
 * are kept in screen heights, not pixels.
 */
#include "render/game_layer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/bytes.h"
#include "platform/window_thread.h"
#include "render/texture_cache.h"
#include "script/input_state.h"
#include "script/scenario_vm.h"
#include "script/settings.h"

namespace tovrik {

PictureEffectValue g_PictureEffect;

PictureEffect PictureEffectValue::Get() const {
  // The whole value is copied under the mutex, so a reader never gets the kind of one Set with the
  // parameters of another.
  std::lock_guard<std::mutex> l(m_);
  return value_;
}

void PictureEffectValue::Set(const PictureEffect& effect) {
  std::lock_guard<std::mutex> l(m_);
  value_ = effect;
}

namespace {

std::atomic<UnlockCGImageHook> g_UnlockCGImage{nullptr};

void UnlockCGImage(const CFileID& picture) {
  // The hook is read once into a local, so a change between the test and the call cannot turn it
  // null.
  if (UnlockCGImageHook h = g_UnlockCGImage.load()) h(picture);
}

// Pictures whose scaled side is below this are not drawn.
constexpr float kMinDrawnSize = 0.0005f;
// Marks that no step of the wipe has been applied yet. Offsets computed by Update end at 255, so
// none equals it and the first step is not skipped.
constexpr int32_t kNoOffset = 0x7FFFFFFF;
// The block's fixed fields after the length, up to the rule field.
constexpr size_t kStateHeadBytes = 4 + kTextureParamBytes + 5 * 4 + 8 * 4;

int32_t SaturatingAdd(int32_t a, uint32_t b) {
  // Stops at the limit instead of wrapping, so an elapsed time stays past its duration however
  // large the step.
  return int32_t(std::clamp<int64_t>(int64_t(a) + int64_t(b), INT32_MIN, INT32_MAX));
}

Vec2 Lerp(Vec2 a, Vec2 b, float t) { return {a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t}; }

// max(1, softness x 256 / 100).
int32_t SoftnessDivisor(int32_t softness) {
  // Softness 50 gives 128 and 100 gives 256; zero and negative values give 1, so it can be divided
  // by.
  return int32_t(std::clamp<int64_t>(int64_t(softness) * 256 / 100, 1, INT32_MAX));
}

// The rule image's offset at the start of a wipe: every pixel transparent.
int32_t RuleBase(int32_t divisor) { return -65280 / std::max(divisor, 1); }

// Everything else keeps its default, so a newly placed picture does not inherit the motion of the
// one before it.
PicturePlacement Loaded(Vec2 position, bool tile) {
  PicturePlacement p;
  p.position = position;
  p.tile = tile;
  return p;
}

bool Finite(const Matrix4& m) {
  for (const auto& row : m.m)
    for (float v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

// ---- the save block ----

struct SavedSlot {
  std::optional<std::pair<size_t, uint32_t>> picture;  // offset and size of its block
  PicturePlacement placement;
};

// What a block holds, in plain values, so that the whole of it can be checked before the layer's
// own fields change. empty stays true for a block of length 0.
struct SavedLayer {
  bool empty = true;
  PictureEffect effect;
  int32_t kind = 0, duration = 0, elapsed = 0;
  uint32_t waitKey = 0;
  bool followsShake = false;
  Vec2 slideCurrentStart, slideCurrentEnd, slideIncomingStart, slideIncomingEnd;
  bool hasRule = false;
  CFileID rule;
  int32_t divisor = 1, lastOffset = 0;
  SavedSlot slots[2];
};

// Saved floats can hold any bit pattern; NaN and infinities are replaced here before they reach
// the matrices.
float FiniteOr(float v, float otherwise) { return std::isfinite(v) ? v : otherwise; }
float F32(ByteReader& r, float otherwise = 0) { return FiniteOr(std::bit_cast<float>(r.U32()), otherwise); }
Vec2 V2(ByteReader& r, float otherwise = 0) {
  const float x = F32(r, otherwise);
  return {x, F32(r, otherwise)};
}
void PutF32(ByteWriter& w, float v) { w.U32(std::bit_cast<uint32_t>(v)); }
void PutV2(ByteWriter& w, Vec2 v) {
  PutF32(w, v.x);
  PutF32(w, v.y);
}

// Reads in the order WritePlacement writes. Broken zoom values become 1 and not 0, since a zoom of
// 0 would hide the picture.
PicturePlacement ReadPlacement(ByteReader& r) {
  PicturePlacement p;
  p.position = V2(r);
  p.motionElapsed = r.I32();
  p.motionDuration = r.I32();
  p.offsetStart = V2(r);
  p.offsetEnd = V2(r);
  p.offset = V2(r);
  p.zoomStart = V2(r, 1);
  p.zoomEnd = V2(r, 1);
  p.zoom = V2(r, 1);
  p.rotationStart = F32(r);
  p.rotationEnd = F32(r);
  p.rotation = F32(r);
  const uint32_t flags = r.U32();
  p.tile = (flags & 1) != 0;
  p.loop = (flags & 2) != 0;
  // The elapsed time stays within the motion; a negative duration is none.
  if (p.motionDuration <= 0)
    p.motionDuration = 0;
  else
    p.motionElapsed = std::clamp(p.motionElapsed, 0, p.motionDuration);
  return p;
}

// Twenty 4-byte values, 80 bytes in all. A field added here must also be added to ReadPlacement
// and counted in kPictureSlotTailBytes, which the parser and GetStateSize rely on.
void WritePlacement(ByteWriter& w, const PicturePlacement& p) {
  PutV2(w, p.position);
  w.U32(uint32_t(p.motionElapsed));
  w.U32(uint32_t(p.motionDuration));
  PutV2(w, p.offsetStart);
  PutV2(w, p.offsetEnd);
  PutV2(w, p.offset);
  PutV2(w, p.zoomStart);
  PutV2(w, p.zoomEnd);
  PutV2(w, p.zoom);
  PutF32(w, p.rotationStart);
  PutF32(w, p.rotationEnd);
  PutF32(w, p.rotation);
  w.U32((p.tile ? 1u : 0u) | (p.loop ? 2u : 0u));
}

// The whole block at data, every length checked against what is left; its
// size, or 0 when it is refused. Offsets of the pictures' blocks are from
// data.
size_t ParseLayerState(const uint8_t* data, size_t size, SavedLayer& out) {
  if (size < 4) return 0;
  const uint32_t payload = LoadU32(data);
  // The test above makes size - 4 safe from wrapping.
  if (payload > size - 4) return 0;
  out = SavedLayer();
  // An empty payload is valid: the block takes its 4 length bytes and out.empty stays true.
  if (payload == 0) return 4;
  ByteReader r(data + 4, payload);
  // One check covers the fixed fields down to the slide positions, so they are read without
  // further tests.
  if (!r.Has(kStateHeadBytes)) return 0;
  out.empty = false;
  out.effect.kind = r.I32();
  r.Bytes(out.effect.params.data(), out.effect.params.size());
  out.kind = r.I32();
  out.duration = r.I32();
  out.elapsed = std::max(r.I32(), 0);
  out.waitKey = r.U32();
  // A key from a save: later keys must not meet it.
  g_ScenarioVM.KeepKeysPast(out.waitKey);
  out.followsShake = (r.U32() & 1) != 0;
  out.slideCurrentStart = V2(r);
  out.slideCurrentEnd = V2(r);
  out.slideIncomingStart = V2(r);
  out.slideIncomingEnd = V2(r);

  if (!r.Has(4)) return 0;
  // A zero word stands for no rule image; otherwise the identity begins here, followed by the
  // divisor and the last offset, the 8 bytes asked for below.
  if (LoadU32(r.Current()) == 0) {
    r.Skip(4);
  } else {
    const int32_t idBytes = out.rule.Deserialize(r.Current(), r.Remaining());
    if (idBytes <= 0 || !r.Skip(size_t(idBytes)) || !r.Has(8)) return 0;
    out.hasRule = true;
    // Kept at 1 or more, because the wipe divides by it.
    out.divisor = std::max(r.I32(), 1);
    out.lastOffset = r.I32();
  }

  for (SavedSlot& slot : out.slots) {
    if (!r.Has(4)) return 0;
    if (LoadU32(r.Current()) == 0) {
      r.Skip(4);
      continue;
    }
    const uint32_t used = CPicture::CheckState(r.Current(), r.Remaining());
    // The picture's block and the placement behind it must both fit before either is used.
    if (used <= 4 || !r.Has(size_t(used) + kPictureSlotTailBytes)) return 0;
    // The reader's position counts from the payload, so the 4 length bytes are added to make the
    // offset count from data.
    slot.picture = std::make_pair(4 + r.Position(), used);
    r.Skip(used);
    slot.placement = ReadPlacement(r);
  }
  // Bytes of the payload left unread still count, so the caller moves on by the stored length.
  return 4 + size_t(payload);
}

}  // namespace

void SetUnlockCGImageHook(UnlockCGImageHook hook) { g_UnlockCGImage.store(hook); }

// Scales, then turns, then moves, for row vectors. With zoom 2 and no rotation the diagonal is 2,
// 2; after a quarter turn the picture's x axis points along screen y. rotation is in radians.
Matrix4 PictureWorld(Vec2 zoom, float rotation, Vec2 centre) {
  const float c = std::cos(rotation), s = std::sin(rotation);
  Matrix4 m;
  SetIdentityMatrix(m);
  m.m[0][0] = zoom.x * c;
  m.m[0][1] = zoom.x * s;
  m.m[1][0] = -zoom.y * s;
  m.m[1][1] = zoom.y * c;
  m.m[3][0] = centre.x;
  m.m[3][1] = centre.y;
  return m;
}

// Finds which copies of a w x h tile can touch the screen by taking its four corners back into the
// tile's own space. With w = h = 0.5, no zoom or rotation, centre (0.25, 0.25) and a 4:3 screen, x
// runs from 0 to 1.333 and y from 0 to 1, giving columns 0 to 3 and rows 0 to 2, the ends
// excluded.
bool ComputeTileSpan(const Matrix4& world, float w, float h, float screenW, TileSpan& out) {
  if (!Finite(world) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return false;
  const double a = world.m[0][0], b = world.m[0][1], c = world.m[1][0], d = world.m[1][1];
  const double det = a * d - b * c;
  // A zoom of 0 on either axis leaves the matrix without an inverse.
  if (!std::isfinite(det) || det == 0) return false;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  const double corners[4][2] = {{0, 0}, {screenW, 0}, {0, 1}, {screenW, 1}};
  for (const auto& q : corners) {
    // The point back through the inverse, into the box (origin at its
    // top-left corner).
    const double px = q[0] - world.m[3][0], py = q[1] - world.m[3][1];
    const double x = (px * d - py * c) / det + w / 2.0, y = (-px * b + py * a) / det + h / 2.0;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  const double x0 = std::floor(minX / w), x1 = std::ceil(maxX / w);
  const double y0 = std::floor(minY / h), y1 = std::ceil(maxY / h);
  // Far beyond what the copies' cap lets through.
  constexpr double kLimit = 1e15;
  // Casting a double outside the range of int64_t is undefined, so oversized spans are refused
  // before the casts.
  for (double v : {x0, x1, y0, y1})
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return false;
  out = {int64_t(x0), int64_t(x1), int64_t(y0), int64_t(y1)};
  return true;
}

CGameLayer* FindPictureLayer(const LayerStack& stack, int32_t number) {
  // The upper bound is included because 0 is a number of its own beside the counted layers. Number
  // 0 is stack index 0, number 1 is index 2; index 1 is passed over. A layer of another class
  // comes back as null.
  if (number < 0 || number > stack.PictureLayerCount()) return nullptr;
  return dynamic_cast<CGameLayer*>(stack.At(number == 0 ? 0 : number + 1));
}

CGameLayer::CGameLayer(CScenarioVM& vm, GraphicsDevice& device, CEffectLayer& effects)
    : vm_(vm), device_(device), effects_(effects) {
  // The default loader hands on the effect it is given, not the global one, so one load uses a
  // single effect throughout.
  loader_ = [](CPicture& p, const CFileID& id, const PictureEffect& e, float scale, uint8_t flip) {
    return p.Load(id, e.params.data(), scale, flip, e.kind);
  };
}

CGameLayer::~CGameLayer() {
  // The load threads use this object, so they must end before its fields go, and the join must
  // come before the lock because a running Load needs the mutex.
  JoinLoads();
  CMutexLock l(mutex_);
  current_.reset();
  incoming_.reset();
  ReleaseRule();
}

void CGameLayer::SetOpaqueBase(bool on) {
  CMutexLock l(mutex_);
  opaqueBase_ = on;
}

void CGameLayer::SetPictureLoader(PictureLoader loader) {
  CMutexLock l(mutex_);
  loader_ = std::move(loader);
}

// ---- load threads ----

void CGameLayer::WaitForPlacedLoad() {
  // Holds a share of the job so that the wait can run outside loadsMutex_.
  std::shared_ptr<LoadJob> running;
  {
    std::lock_guard<std::mutex> l(loadsMutex_);
    running = running_;
  }
  if (running) running->placed.Wait();
  std::lock_guard<std::mutex> l(loadsMutex_);
  // Its picture is placed, but the thread may still be resuming the script, so the job is kept
  // until the thread can be joined.
  if (running_) ended_.push_back(std::move(running_));
  std::erase_if(ended_, [](const std::shared_ptr<LoadJob>& j) {
    // Threads still running are left for a later call, so this never blocks on a script being
    // resumed.
    if (!j->thread.Finished()) return false;
    j->thread.Join();
    return true;
  });
}

void CGameLayer::JoinLoads() {
  std::vector<std::shared_ptr<LoadJob>> jobs;
  {
    std::lock_guard<std::mutex> l(loadsMutex_);
    // The jobs are moved out under the lock and joined outside it, so other users of the lists are
    // not held up.
    jobs = std::move(ended_);
    ended_.clear();
    if (running_) jobs.push_back(std::move(running_));
  }
  for (auto& j : jobs) {
    // A load may need a call served by the window thread; a plain Join there would leave each
    // waiting for the other.
    if (IsWindowThread())
      JoinServingWindowCalls(j->thread);
    else
      j->thread.Join();
  }
}

bool CGameLayer::BeginLoad(uint32_t key, const CFileID& id, int32_t x, int32_t y, int32_t zoom, bool flip,
                           bool tile) {
  // A second load waits until the first has placed its picture, so pictures arrive in the order
  // the script asked for them.
  WaitForPlacedLoad();
  auto job = std::make_shared<LoadJob>();
  // The layer owns the job until the thread is joined.
  LoadJob* j = job.get();
  CScenarioVM& vm = vm_;
  // A copy, since the caller's id may be gone before the thread reads it.
  const LoadRequest request{id, x, y, zoom, flip, tile};
  // After placed is set the thread touches the layer no more: it only
  // resumes the script.
  const bool started = j->thread.Start([this, j, &vm, key, request] {
    PendingResume done(vm);
    Load(request, done);
    // Set before the keys fire, so a script that is resumed and loads again does not wait for this
    // thread to finish resuming it.
    j->placed.Set();
    // The key is added whatever Load returned, so a picture that cannot be loaded does not stop
    // the script.
    done.Add(key);
    done.Fire();
    return 0u;
  });
  if (!started) {
    // No thread exists to end the wait, so it is ended here.
    ResumeScript(vm_, key);
    return false;
  }
  std::lock_guard<std::mutex> l(loadsMutex_);
  running_ = std::move(job);
  return true;
}

int32_t CGameLayer::LoadPicture(const CFileID& id, int32_t x, int32_t y, int32_t zoom, bool flip, bool tile) {
  PendingResume resume(vm_);
  return Load({id, x, y, zoom, flip, tile}, resume);
}

int32_t CGameLayer::Load(const LoadRequest& r, PendingResume& resume) {
  // An empty name loads nothing; it just turns a waiting picture into the current one. Without the
  // test for incoming_, Finish would empty the layer.
  if (r.id.Name().empty()) {
    CMutexLock l(mutex_);
    if (incoming_) Finish(resume);
    return 0;
  }
  // Read once, so that the comparison with the waiting picture and the decoding see the same
  // effect even if a script changes it meanwhile.
  const PictureEffect effect = g_PictureEffect.Get();
  const float scale = float(r.zoom) / 100.0f;
  const uint8_t flip = r.flip ? 1 : 0;
  std::unique_ptr<CPicture> picture;
  PictureLoader loader;
  {
    CMutexLock l(mutex_);
    loader = loader_;
    // The same file again, still waiting: it is only laid out anew.
    if (incoming_ && kind_ == kTransitionNone && incoming_->EffectKind() == effect.kind &&
        incoming_->IsSame(effect.params.data(), r.id))
      picture = std::move(incoming_);
    else if (incoming_)
      Finish(resume);
  }
  // The picture was moved out of the layer, so this thread alone holds it and can rescale it
  // without the mutex.
  if (picture) {
    picture->Rescale(scale, flip);
  } else {
    // The decoding runs without the layer's mutex: the game thread goes on
    // drawing meanwhile.
    picture = std::make_unique<CPicture>();
    // A failure returns before slots_[1] changes, but a picture that was waiting has already
    // become the current one.
    if (const int32_t code = loader(*picture, r.id, effect, scale, flip)) return code;
  }
  CMutexLock l(mutex_);
  // What came meanwhile (a direct load, or a transition of the current
  // picture alone) ends first.
  if (incoming_ || kind_ != kTransitionNone) Finish(resume);
  incoming_ = std::move(picture);
  // Both axes are divided by the height: on a 1280 x 720 screen, x = 360 and y = 360 both become
  // 0.5. The picture stays undrawn until a transition starts or Finish makes it current.
  const float h = float(device_.ScreenHeight());
  slots_[1] = Loaded({float(r.x) / h, float(r.y) / h}, r.tile);
  return 0;
}

// ---- transitions ----

void CGameLayer::ReleaseRule() {
  ReleaseTexture(rule_);
  rule_ = nullptr;
  ruleId_ = CFileID();
  ruleMap_.reset();
}

// Ends whatever runs; the caller holds the mutex. With no incoming picture the current one is
// dropped and the layer is left empty, which is how a transition without a new picture clears it.
// The key is passed to resume and not fired here, because the mutex is still held.
void CGameLayer::Finish(PendingResume& resume) {
  // The placement travels with its picture, including a motion still under way.
  if (incoming_) slots_[0] = slots_[1];
  current_ = std::move(incoming_);
  ReleaseRule();
  dirty_ = true;
  kind_ = kTransitionNone;
  if (waitKey_) {
    resume.Add(waitKey_);
    waitKey_ = 0;
  }
}

void CGameLayer::FinishTransition() {
  // Declared before the lock, so its destructor runs after the mutex is released.
  PendingResume resume(vm_);
  CMutexLock l(mutex_);
  Finish(resume);
}

void CGameLayer::StartLipSync(int32_t id) {
  CMutexLock l(mutex_);
  // Both pictures are told, since the parts that move may be in either one during a transition.
  for (CPicture* p : {current_.get(), incoming_.get()})
    if (p) p->StartLipSync(id);
}

void CGameLayer::StopLipSync(int32_t id) {
  CMutexLock l(mutex_);
  for (CPicture* p : {current_.get(), incoming_.get()})
    if (p) p->StopLipSync(id);
}

void CGameLayer::StartTransition(int32_t kind, int32_t duration, uint32_t key, const CFileID& rule,
                                 int32_t softness) {
  PendingResume resume(vm_);
  CMutexLock l(mutex_);
  if (kind_ != kTransitionNone) Finish(resume);
  // Comes after the Finish above, so the picture reported here is the one waiting for this
  // transition and not the last one's.
  if (incoming_) UnlockCGImage(incoming_->Identity());
  dirty_ = true;
  auto begin = [&](int32_t k) {
    // A duration of 0 or less still starts the effect; the next Update that is not paused then
    // finishes it.
    kind_ = k;
    duration_ = duration;
    elapsed_ = 0;
    waitKey_ = key;
    // Starts invisible.
    if (incoming_ && k != kTransitionRule && k != kTransitionRuleReversed) incoming_->Animate(0, 0);
  };
  switch (kind) {
    case kImgFade:
      // Positions are not compared; Finish moves the current picture's placement to the new one at
      // once.
      if (current_ && incoming_ && current_->Identity().Equals(incoming_->Identity()) &&
          current_->Scale() == incoming_->Scale() && current_->Flip() == incoming_->Flip() &&
          current_->EffectKind() == kPictureEffectNone && incoming_->EffectKind() == kPictureEffectNone) {
        // Nothing would change on the screen.
        waitKey_ = key;
        // Takes the key just stored in waitKey_, so the script goes on without waiting out the
        // duration.
        Finish(resume);
        return;
      }
      begin(kTransitionCrossFade);
      return;
    case kImgScrollUp:
    case kImgScrollDown:
    case kImgScrollLeft:
    case kImgScrollRight: {
      // One screen height, also across.
      const Vec2 step = kind == kImgScrollUp     ? Vec2{0, -1}
                        : kind == kImgScrollDown ? Vec2{0, 1}
                        : kind == kImgScrollLeft ? Vec2{-1, 0}
                                                 : Vec2{1, 0};
      // Scrolling up with both pictures at y = 0, the current one goes from 0 to -1 while the
      // incoming one goes from 1 to 0, so they move together, one height apart.
      const Vec2 a = slots_[0].position, b = slots_[1].position;
      slideCurrentStart_ = a;
      slideCurrentEnd_ = {a.x + step.x, a.y + step.y};
      slideIncomingStart_ = {b.x - step.x, b.y - step.y};
      slideIncomingEnd_ = b;
      begin(kTransitionSlide);
      return;
    }
    case kImgMask:
    case kImgMaskNegative:
      if (StartRuleWipe(kind, rule, softness)) {
        begin(kind == kImgMask ? kTransitionRule : kTransitionRuleReversed);
        return;
      }
      // Without its image the wipe is a cut.
      Finish(resume);
      // begin never ran, so waitKey_ does not hold this key and Finish could not hand it over.
      resume.Add(key);
      return;
    default:
      // A cut; so is an effect this engine does not know, whose key must
      // not be left waiting.
      Finish(resume);
      resume.Add(key);
      return;
  }
}

// Changes the layer's fields only once both the image and its map exist, so that after a failure
// the caller can finish as a plain cut. The caller holds the mutex.
bool CGameLayer::StartRuleWipe(int32_t kind, const CFileID& rule, int32_t softness) {
  // A record of the layer's own: another layer wiping with the same image
  // rewrites its own copy.
  TextureRecord* mask = AcquirePrivateTexture(rule, kTextureMask, nullptr);
  const int32_t divisor = SoftnessDivisor(softness);
  std::unique_ptr<RuleMap> map;
  if (mask) map = kind == kImgMask ? BuildRuleMap(*mask, divisor) : BuildRuleMapReversed(*mask, divisor);
  if (!map) {
    ReleaseTexture(mask);
    return false;
  }
  rule_ = mask;
  ruleId_ = rule;
  ruleMap_ = std::move(map);
  divisor_ = divisor;
  // Applied at the starting offset, -255 for a divisor of 256, so a draw before the first Update
  // does not show the image in whatever state it was loaded.
  ApplyRuleMap(ruleMap_.get(), *rule_, RuleBase(divisor_));
  lastOffset_ = kNoOffset;
  return true;
}

void CGameLayer::SetMotion(float dx, float dy, float zx, float zy, int32_t duration, float angle, bool loop) {
  CMutexLock l(mutex_);
  // Moves the incoming picture if there is one, since it is what the player will go on seeing.
  PicturePlacement& p = slots_[incoming_ ? 1 : 0];
  const float h = float(device_.ScreenHeight());
  p.motionElapsed = 0;
  p.motionDuration = std::max(duration, 0);
  // The start is where the picture is now, but the end adds to the previous end. On a screen 1000
  // high, a 100-pixel move stopped halfway and followed by 50 more runs from 0.05 to 0.15, so no
  // distance is lost.
  p.offsetStart = p.offset;
  p.offsetEnd = {p.offsetEnd.x + dx / h, p.offsetEnd.y + dy / h};
  p.zoomStart = p.zoom;
  // Zoom changes come in percent and add up: 50 takes a zoom of 1 to 1.5.
  p.zoomEnd = {p.zoomEnd.x + zx / 100, p.zoomEnd.y + zy / 100};
  p.rotationStart = p.rotation;
  p.rotationEnd += angle;
  p.loop = loop;
  // Update skips a slot whose duration is 0, so the end values must be set here.
  if (p.motionDuration == 0) {
    p.offset = p.offsetEnd;
    p.zoom = p.zoomEnd;
    p.rotation = p.rotationEnd;
  }
  dirty_ = true;
}

// ---- frames ----

int CGameLayer::Input(uint32_t, bool) {
  if (g_SystemSetting.waitCancel == 0) return kInputPassed;
  if (!IsPressed(g_Input, button::kLeft) && !IsPressed(g_Input, button::kOk)) return kInputPassed;
  CMutexLock l(mutex_);
  // Only moves the time to the end: the next Update that is not paused finishes the transition and
  // resumes the key. The input is passed on, so other layers still see the click.
  if (kind_ != kTransitionNone) elapsed_ = duration_;
  return kInputPassed;
}

void CGameLayer::Update(uint32_t elapsed, bool paused) {
  if (paused) return;
  PendingResume resume(vm_);
  CMutexLock l(mutex_);
  // These stay 255 when a transition finishes in this step, so the picture that has just become
  // current is shown in full strength.
  int32_t currentAlpha = 255, incomingAlpha = 255;
  switch (kind_) {
    case kTransitionCrossFade:
    case kTransitionSlide: {
      elapsed_ = SaturatingAdd(elapsed_, elapsed);
      const bool slide = kind_ == kTransitionSlide;
      // Also takes in durations of 0 or less, so the divisions below have a positive divisor.
      if (elapsed_ >= duration_) {
        if (slide) {
          // Must come before Finish, which copies the incoming slot over the current one;
          // otherwise the picture would rest slightly short of its place.
          slots_[0].position = slideCurrentEnd_;
          slots_[1].position = slideIncomingEnd_;
        }
        Finish(resume);
        break;
      }
      // At 250 of 1000 ms the incoming picture has alpha 63 and the current one 192. Slides fade
      // in the same way while they move.
      incomingAlpha = int32_t(std::min<int64_t>(255, int64_t(elapsed_) * 255 / duration_));
      currentAlpha = 255 - incomingAlpha;
      if (slide) {
        const float t = float(double(elapsed_) / double(duration_));
        slots_[0].position = Lerp(slideCurrentStart_, slideCurrentEnd_, t);
        slots_[1].position = Lerp(slideIncomingStart_, slideIncomingEnd_, t);
      }
      dirty_ = true;
      break;
    }
    case kTransitionRule:
    case kTransitionRuleReversed: {
      elapsed_ = SaturatingAdd(elapsed_, elapsed);
      if (elapsed_ >= duration_) {
        Finish(resume);
        break;
      }
      // A wipe restored from a save without its image still counts its time and ends normally.
      if (!rule_) break;
      const int32_t base = RuleBase(divisor_);
      // Runs evenly from the base to 255. With a divisor of 256 the base is -255, so halfway the
      // offset is 0. The product is 64-bit because base x elapsed can exceed 32 bits.
      const int32_t offset = int32_t(base + (int64_t(255) - base) * elapsed_ / duration_);
      // Applying the map rewrites the image, so steps too short to change the offset are skipped.
      if (offset != lastOffset_) {
        ApplyRuleMap(ruleMap_.get(), *rule_, offset);
        lastOffset_ = offset;
        dirty_ = true;
      }
      break;
    }
    default:
      break;
  }
  const int32_t ms = int32_t(std::min<uint32_t>(elapsed, INT32_MAX));
  // At the middle of a fade, two pictures at about half alpha would let a quarter of what is below
  // show through. With opaqueBase_ set the current picture stays at 255 beneath the incoming one.
  if (current_)
    dirty_ = current_->Animate(ms, uint8_t(opaqueBase_ && incoming_ ? 255 : currentAlpha)) || dirty_;
  // Animate stands first in the expression, so it runs even if the layer is already dirty; the
  // other way round the picture would miss its time step.
  if (kind_ != kTransitionNone && incoming_) dirty_ = incoming_->Animate(ms, uint8_t(incomingAlpha)) || dirty_;

  for (PicturePlacement& p : slots_) {
    if (p.motionDuration <= 0) continue;
    const int32_t d = p.motionDuration;
    int64_t e = int64_t(p.motionElapsed) + elapsed;
    if (e >= d) {
      if (p.loop) {
        // The remainder carries over: at 900 of 1000 ms, a step of 250 continues at 150, back near
        // the start values.
        e %= d;
      } else {
        e = d;
        // Ends the motion, while d still holds the old duration, so this last step lands on the
        // end values.
        p.motionDuration = 0;
      }
    }
    p.motionElapsed = int32_t(e);
    const float t = float(double(e) / double(d));
    p.offset = Lerp(p.offsetStart, p.offsetEnd, t);
    p.zoom = Lerp(p.zoomStart, p.zoomEnd, t);
    p.rotation = p.rotationStart * (1 - t) + p.rotationEnd * t;
    dirty_ = true;
  }
}

bool CGameLayer::NeedsRedraw() {
  Vec2 shake;
  // The offset is fetched before the layer's own mutex is taken, so the effect layer's mutex and
  // this one are not held together here. Draw does the same.
  if (followsShake_.load()) effects_.GetShakeOffset(shake.x, shake.y);
  CMutexLock l(mutex_);
  // A following layer also when the shake moved since it last drew.
  return dirty_ || (followsShake_.load() && !(shake == drawnShake_));
}

void CGameLayer::Draw() {
  Vec2 shake;
  if (followsShake_.load()) effects_.GetShakeOffset(shake.x, shake.y);
  CMutexLock l(mutex_);
  gfx::GlDevice& gl = device_.Gl();
  const bool wipe = (kind_ == kTransitionRule || kind_ == kTransitionRuleReversed) && rule_ && rule_->texture;
  if (wipe) {
    gl.SetTexture(1, rule_->texture);
    // The rule image masks the two pictures in opposite ways: the current one by its complement,
    // the incoming one by its alpha.
    gl.SetRuleStage(gfx::RuleStage::kRuleComplement);
  }
  gl.SetAlphaBlend(true);
  const Vec2 offset{shake.x / float(device_.ScreenHeight()), shake.y / float(device_.ScreenHeight())};
  if (current_) DrawPicture(*current_, slots_[0], offset);
  // A picture loaded but not yet in a transition is held back here.
  if (kind_ != kTransitionNone && incoming_) {
    if (wipe) gl.SetRuleStage(gfx::RuleStage::kRuleAlpha);
    DrawPicture(*incoming_, slots_[1], offset);
  }
  if (wipe) {
    // The stage and the second texture are device state; left on, they would mask what is drawn
    // next.
    gl.SetRuleStage(gfx::RuleStage::kDisabled);
    gl.SetTexture(1, nullptr);
  }
  dirty_ = false;
  // Stores the offset used for this drawing, so a shake that moved meanwhile makes NeedsRedraw ask
  // for another.
  drawnShake_ = shake;
}

void CGameLayer::DrawPicture(CPicture& picture, const PicturePlacement& p, Vec2 shake) {
  const float w = picture.Width(), h = picture.Height();
  // Also a negative zoom: it hides the picture.
  if (!(w * p.zoom.x >= kMinDrawnSize) || !(h * p.zoom.y >= kMinDrawnSize)) return;
  // The world matrix turns and zooms about the picture's middle, so half its size is added to the
  // top-left position.
  const Vec2 centre{p.position.x + p.offset.x + w / 2 + shake.x, p.position.y + p.offset.y + h / 2 + shake.y};
  const Matrix4 world = PictureWorld(p.zoom, p.rotation, centre);
  if (!Finite(world)) return;
  gfx::GlDevice& gl = device_.Gl();
  if (!p.tile) {
    gl.SetTransform(gfx::TransformKind::kWorld, world.Data());
    picture.Draw(gl);
    return;
  }
  TileSpan span;
  // The screen is 1 high in these units, so its width is the aspect ratio, 1.333 for 4:3.
  const float screenW = float(device_.ScreenWidth()) / float(device_.ScreenHeight());
  if (!ComputeTileSpan(world, w, h, screenW, span)) return;
  int32_t copies = 0;
  for (int64_t i = span.x0; i < span.x1; ++i) {
    for (int64_t j = span.y0; j < span.y1; ++j) {
      // Stops after kMaxTileCopies copies, so a tiny tile cannot hold up the frame; the remaining
      // ones are left out.
      if (copies++ == kMaxTileCopies) return;
      const float tx = float(double(i) * w), ty = float(double(j) * h);
      Matrix4 m = world;
      // The step goes through the world's zoom and rotation, so the copies stay edge to edge. With
      // zoom 2 and a width of 0.5, the next column lies 1.0 further on.
      m.m[3][0] += tx * world.m[0][0] + ty * world.m[1][0];
      m.m[3][1] += tx * world.m[0][1] + ty * world.m[1][1];
      gl.SetTransform(gfx::TransformKind::kWorld, m.Data());
      picture.Draw(gl);
    }
  }
}

// ---- reset and shut-down ----

void CGameLayer::Reset() {
  // Without this wait a load still decoding would place its picture in the layer after the reset.
  // It must precede the lock, which Load needs.
  WaitForPlacedLoad();
  CMutexLock l(mutex_);
  kind_ = kTransitionNone;
  current_.reset();
  incoming_.reset();
  ReleaseRule();
  dirty_ = true;
}

void CGameLayer::Destroy() {
  // Reset waits just for the picture to be placed; shutting down needs the threads themselves
  // gone.
  JoinLoads();
  Reset();
}

// ---- the save block ----

uint32_t CGameLayer::GetStateSize() {
  CMutexLock l(mutex_);
  // Must agree byte for byte with SaveState: the length word, the fixed fields, then the rule and
  // both pictures, each a single zero word when absent.
  uint32_t size = uint32_t(4 + kStateHeadBytes);
  size += rule_ ? uint32_t(ruleId_.GetSerializedSize()) + 8 : 4;
  for (const CPicture* p : {current_.get(), incoming_.get()})
    size += p ? p->GetStateSize() + kPictureSlotTailBytes : 4;
  return size;
}

uint32_t CGameLayer::SaveState(ByteWriter& out) {
  CMutexLock l(mutex_);
  // Other blocks may stand before this one in the writer, so the length is patched relative to
  // this position.
  const size_t at = out.Size();
  out.U32(0);  // the length, once known
  // The picture effect is shared by the layers rather than owned by one; each block carries a copy
  // and LoadState sets the shared value again.
  const PictureEffect effect = g_PictureEffect.Get();
  out.U32(uint32_t(effect.kind));
  out.Bytes(effect.params.data(), effect.params.size());
  out.U32(uint32_t(kind_));
  out.U32(uint32_t(duration_));
  out.U32(uint32_t(elapsed_));
  out.U32(waitKey_);
  out.U32(followsShake_.load() ? 1 : 0);
  PutV2(out, slideCurrentStart_);
  PutV2(out, slideCurrentEnd_);
  PutV2(out, slideIncomingStart_);
  PutV2(out, slideIncomingEnd_);
  if (rule_) {
    ruleId_.Serialize(out);
    out.U32(uint32_t(divisor_));
    out.U32(uint32_t(lastOffset_));
  } else {
    out.U32(0);
  }
  const CPicture* pictures[2] = {current_.get(), incoming_.get()};
  for (int i = 0; i < 2; ++i) {
    if (!pictures[i]) {
      out.U32(0);
      continue;
    }
    pictures[i]->SaveState(out);
    WritePlacement(out, slots_[i]);
  }
  const size_t size = out.Size() - at;
  // The stored length leaves out its own 4 bytes, as the parser expects.
  StoreU32(out.Data().data() + at, uint32_t(size - 4));
  return uint32_t(size);
}

// Tests a block without touching a layer, but the parsing itself still moves the script's key
// counter past the stored key.
bool CGameLayer::CheckBlock(const uint8_t* data, size_t size, size_t* consumed) {
  SavedLayer saved;
  const size_t used = ParseLayerState(data, size, saved);
  if (consumed) *consumed = used;
  return used != 0;
}

void CGameLayer::LoadState(ByteReader& in) {
  if (!in.Ok()) return;
  SavedLayer saved;
  const uint8_t* data = in.Current();
  const size_t used = ParseLayerState(data, in.Remaining(), saved);
  if (used == 0) {
    // A length that fits is passed over; any other stops the reader.
    if (in.Has(4) && uint64_t(LoadU32(data)) + 4 <= in.Remaining())
      in.Skip(size_t(LoadU32(data)) + 4);
    else
      in.Fail();
    return;
  }
  // The reader is moved on before anything loads, so a picture that fails to load cannot misplace
  // the blocks that follow.
  in.Skip(used);
  // An empty block leaves the layer as it is.
  if (saved.empty) return;

  // Pictures and the rule image load before the layer's mutex is taken.
  std::unique_ptr<CPicture> pictures[2];
  for (int i = 0; i < 2; ++i) {
    if (!saved.slots[i].picture) continue;
    const auto [offset, size] = *saved.slots[i].picture;
    pictures[i] = std::make_unique<CPicture>();
    // A reader limited to the picture's own block, so it cannot run into the placement or the next
    // slot.
    ByteReader r(data + offset, size);
    pictures[i]->LoadState(r);
  }
  const bool knownKind = saved.kind >= kTransitionNone && saved.kind <= kTransitionRuleReversed;
  const bool wipe = saved.kind == kTransitionRule || saved.kind == kTransitionRuleReversed;
  TextureRecord* mask = nullptr;
  std::unique_ptr<RuleMap> map;
  if (wipe && saved.hasRule) {
    // Without its image the wipe runs on unmasked.
    mask = AcquirePrivateTexture(saved.rule, kTextureMask, nullptr);
    if (mask)
      map = saved.kind == kTransitionRule ? BuildRuleMap(*mask, saved.divisor)
                                          : BuildRuleMapReversed(*mask, saved.divisor);
    if (!map) {
      ReleaseTexture(mask);
      mask = nullptr;
    }
  }

  PendingResume resume(vm_);
  CMutexLock l(mutex_);
  g_PictureEffect.Set(saved.effect);
  // Has to come before the new rule is stored, since it clears the same fields.
  ReleaseRule();
  current_ = std::move(pictures[0]);
  incoming_ = std::move(pictures[1]);
  for (int i = 0; i < 2; ++i) slots_[i] = saved.slots[i].placement;
  // An unknown kind is stored as none, and the Finish at the end then shows the incoming picture
  // and gives back the saved key. A known one goes on from the saved time, its key still waiting.
  kind_ = knownKind ? saved.kind : kTransitionNone;
  duration_ = saved.duration;
  elapsed_ = saved.elapsed;
  waitKey_ = saved.waitKey;
  followsShake_.store(saved.followsShake);
  slideCurrentStart_ = saved.slideCurrentStart;
  slideCurrentEnd_ = saved.slideCurrentEnd;
  slideIncomingStart_ = saved.slideIncomingStart;
  slideIncomingEnd_ = saved.slideIncomingEnd;
  divisor_ = saved.divisor;
  lastOffset_ = saved.lastOffset;
  if (mask) {
    rule_ = mask;
    ruleId_ = saved.rule;
    ruleMap_ = std::move(map);
    ApplyRuleMap(ruleMap_.get(), *rule_, lastOffset_);
  }
  dirty_ = true;
  // A kind this engine does not know is done at once.
  if (!knownKind) Finish(resume);
}

CGameLayer::Status CGameLayer::GetStatus() const {
  CMutexLock l(mutex_);
  Status s;
  s.kind = kind_;
  s.duration = duration_;
  s.elapsed = elapsed_;
  s.waitKey = waitKey_;
  s.hasCurrent = current_ != nullptr;
  s.hasIncoming = incoming_ != nullptr;
  if (current_) {
    s.currentId = current_->Identity();
    s.currentScale = current_->Scale();
    s.currentAlpha = current_->LayerAlpha();
    s.currentEffect = current_->EffectKind();
    s.currentEffectParams = current_->EffectParams();
    s.currentParts = current_->Parts();
  }
  if (incoming_) {
    s.incomingId = incoming_->Identity();
    s.incomingScale = incoming_->Scale();
    s.incomingAlpha = incoming_->LayerAlpha();
    s.incomingParts = incoming_->Parts();
  }
  s.slots[0] = slots_[0];
  s.slots[1] = slots_[1];
  s.slideCurrentStart = slideCurrentStart_;
  s.slideCurrentEnd = slideCurrentEnd_;
  s.slideIncomingStart = slideIncomingStart_;
  s.slideIncomingEnd = slideIncomingEnd_;
  if (rule_) s.rule = rule_->texture;
  s.ruleId = ruleId_;
  s.divisor = divisor_;
  s.lastOffset = lastOffset_;
  s.dirty = dirty_;
  // Taken inside the layer's mutex. Code holding loadsMutex_ must therefore never take mutex_, or
  // the two could block each other.
  std::lock_guard<std::mutex> ll(loadsMutex_);
  // Counts threads that have ended but are not yet joined as well.
  s.loadThreads = ended_.size() + (running_ ? 1 : 0);
  return s;
}

}  // namespace tovrik
