/*
 * Plays one MPEG movie at a time, with looping and fades, and saves and restores it. The graph
 * reads from CMpegStream and hands pictures to CMovieTexRenderer, whose two textures swap roles;
 * CMovie draws the front one on a quad. Open builds the graph and Play starts it, after which
 * graph events lead to looping or ending and Update advances the fades. Methods ending in Locked
 * expect mutex_ to be held. Wait keys gathered in a PendingResume are let go once the mutex is
 * released.
 */
#include "media/movie.h"

#include <algorithm>
#include <cstring>

#include "media/movie_commands.h"
#include "media/volume.h"
#include "platform/bytes.h"
#include "platform/services.h"
#include "render/graphics_device.h"
#include "script/game_context.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"

namespace tovrik {

CMovie g_Movie;

namespace {

constexpr uint32_t kWhite = 0x00FFFFFFu;

// -1 stands for no time given, and every negative value becomes it.
int64_t MsToMedia(int32_t ms) { return ms < 0 ? -1 : int64_t(ms) * kMediaUnitsPerMs; }

void PutI64(ByteWriter& out, int64_t v) {
  out.U32(uint32_t(uint64_t(v)));
  out.U32(uint32_t(uint64_t(v) >> 32));
}

int64_t GetI64(ByteReader& in) {
  // Two statements fix the order of the reads; within one expression the compiler could fetch the
  // high half first.
  const uint64_t lo = in.U32();
  const uint64_t hi = in.U32();
  return int64_t(lo | hi << 32);
}

}  // namespace

// --- the byte source ---

bool CMpegStream::Open(const CFileID& file) {
  Close();
  if (!reader_.Open(file)) return false;
  size_ = reader_.GetSize();
  pos_ = 0;
  open_ = true;
  return true;
}

void CMpegStream::Close() {
  reader_.Close();
  open_ = false;
  pos_ = size_ = 0;
}

int32_t CMpegStream::Read(void* buffer, uint32_t bytes, uint32_t* read) {
  if (read) *read = 0;
  if (!open_) return hresult::kFail;
  reader_.Seek(int32_t(pos_), 0);
  const uint32_t got = reader_.Read(buffer, bytes);
  pos_ += got;
  if (read) *read = got;
  // Reading nothing counts as a failure, so the end of the file gives kFail with *read at 0.
  return got > 0 ? hresult::kOk : hresult::kFail;
}

int32_t CMpegStream::Seek(int64_t move, int origin, uint64_t* position) {
  if (!open_) return hresult::kFail;
  // Only the low 32 bits of move count. From the start they are unsigned, so -1 becomes 4294967295
  // and is clamped to the size. Otherwise they are signed: -10 from the end of 100 bytes gives 90.
  const int32_t low = int32_t(uint32_t(uint64_t(move)));
  int64_t p;
  switch (origin) {
    case 0:
      p = int64_t(uint32_t(low));
      break;
    case 1:
      p = int64_t(pos_) + low;
      break;
    case 2:
      p = int64_t(size_) + low;
      break;
    default:
      return hresult::kInvalidFunction;
  }
  pos_ = uint32_t(std::clamp<int64_t>(p, 0, size_));
  if (position) *position = pos_;
  return hresult::kOk;
}

// Looks for the pack start code 00 00 01 BA and tells the kinds apart by the next byte: 0x21 has
// the high half 0010 of MPEG-1, 0x44 the top bits 01 of MPEG-2. The source is rewound after the
// read so that the graph starts at the first byte.
bool DetectMpegMediaType(MovieByteSource& source, MpegKind* kind) {
  uint8_t b[5];
  uint32_t got = 0;
  if (source.Seek(0, 0, nullptr) < 0) return false;
  source.Read(b, 5, &got);
  source.Seek(0, 0, nullptr);
  if (got != 5 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return false;
  if ((b[4] & 0xF0) == 0x20)
    *kind = MpegKind::kMpeg1System;
  else if ((b[4] & 0xC0) == 0x40)
    *kind = MpegKind::kMpeg2Program;
  else
    return false;
  return true;
}

// --- the renderer ---

int32_t CMovieTexRenderer::SetFrameSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> l(mutex_);
  back_ = 0;
  front_ = -1;
  newFrame_ = false;
  if (!textures_[0].Create(width, height, gfx::Format::kA8R8G8B8) ||
      !textures_[1].Create(width, height, gfx::Format::kA8R8G8B8)) {
    textures_[0].Release();
    textures_[1].Release();
    return hresult::kUnexpected;
  }
  return hresult::kOk;
}

bool CMovieTexRenderer::LockBack(uint8_t** bits, int32_t* pitch) {
  std::shared_ptr<gfx::Texture> t;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The mutex covers only the copying of the pointer, so drawing need not wait while a picture
    // is written. locked_ then keeps the texture alive until UnlockBack.
    t = textures_[back_].texture;
  }
  gfx::LockedRect lr;
  if (!t || !t->Lock(lr)) return false;
  locked_ = std::move(t);
  *bits = lr.bits;
  *pitch = lr.pitch;
  return true;
}

void CMovieTexRenderer::UnlockBack(bool show) {
  if (!locked_) return;
  locked_->Unlock();
  locked_.reset();
  // A dropped frame leaves both indices alone, and the next LockBack writes over the same texture.
  if (!show) return;
  std::lock_guard<std::mutex> l(mutex_);
  front_ = back_;
  back_ = (back_ + 1) % 2;
  newFrame_ = true;
}

bool CMovieTexRenderer::BindFrontTexture(gfx::GlDevice& gl) {
  std::shared_ptr<gfx::Texture> t;
  {
    std::lock_guard<std::mutex> l(mutex_);
    newFrame_ = false;
    if (front_ < 0) return false;
    t = textures_[front_].texture;
  }
  if (!t) return false;
  gl.SetTexture(0, std::move(t));
  return true;
}

bool CMovieTexRenderer::HasNewFrame() const {
  std::lock_guard<std::mutex> l(mutex_);
  return newFrame_;
}

std::shared_ptr<gfx::Texture> CMovieTexRenderer::FrontTexture() const {
  std::lock_guard<std::mutex> l(mutex_);
  return front_ < 0 ? nullptr : textures_[front_].texture;
}

// --- the save record ---

size_t MovieStateRecordSize(const CFileID& file) { return size_t(file.GetSerializedSize()) + 20; }

void WriteMovieStateRecord(ByteWriter& out, const MovieStateRecord& r) {
  r.file.Serialize(out);
  PutI64(out, r.loopStart);
  PutI64(out, r.stop);
  out.U32(r.waitKey);
}

bool ReadMovieStateRecord(const uint8_t* data, size_t size, MovieStateRecord& r) {
  if (!data) return false;
  MovieStateRecord got;
  const int32_t used = got.file.Deserialize(data, size);
  if (used <= 0) return false;
  ByteReader in(data, size);
  in.Skip(size_t(used));
  // Values below -1 would pass the player's tests against -1 as real times, so they become -1.
  got.loopStart = std::max<int64_t>(GetI64(in), -1);
  got.stop = std::max<int64_t>(GetI64(in), -1);
  got.waitKey = in.U32();
  if (!in.Ok()) return false;
  // A key from a save: later keys must not meet it.
  g_ScenarioVM.KeepKeysPast(got.waitKey);
  r = std::move(got);
  return true;
}

bool CheckMovieState(const uint8_t* data, size_t size) {
  MovieStateRecord r;
  return ReadMovieStateRecord(data, size, r);
}

// --- the player ---

CMovie::CMovie() = default;

CMovie::~CMovie() { Close(); }

void CMovie::SetServices(MovieServices services) {
  CMutexLock lock(mutex_);
  services_ = std::move(services);
}

int32_t CMovie::Init(int32_t screenWidth, int32_t screenHeight) {
  CMutexLock lock(mutex_);
  if (!quad_.Create(1, true)) return hresult::kFail;
  // The height is 1 and the width follows the screen's proportions: 1280 by 720 gives 1.78. A
  // screen height of 0 or less gives a square.
  quadRect_ = {0, 0, screenHeight > 0 ? float(screenWidth) / float(screenHeight) : 1.0f, 1};
  // Texture rows run top down, so v grows downwards like the screen's y.
  quad_.SetQuad(0, 0xFFFFFFFFu, quadRect_, {0, 0, 1, 1});
  file_.Clear();
  return hresult::kOk;
}

void CMovie::Release() {
  CMutexLock lock(mutex_);
  quad_.Release();
}

void CMovie::SetQuadColour(uint32_t colour) { quad_.SetQuad(0, colour, quadRect_, {0, 0, 1, 1}); }

int32_t CMovie::Open(const CFileID& file) {
  {
    // The movie that plays lets its waiting script go before the new one is
    // built.
    PendingResume resume;
    CMutexLock lock(mutex_);
    // The key is let go when resume is destroyed at the closing brace, after the lock. Another
    // thread may act between the two locks, so OpenLocked closes whatever it finds.
    StopLocked(resume);
  }
  CMutexLock lock(mutex_);
  return OpenLocked(file);
}

int32_t CMovie::OpenLocked(const CFileID& file) {
  CloseLocked();
  if (!stream_.Open(file)) return movie::kCannotOpen;
  MpegKind kind;
  if (!DetectMpegMediaType(stream_, &kind)) {
    stream_.Close();
    return hresult::kUnexpected;
  }
  renderer_.reset(new (std::nothrow) CMovieTexRenderer);
  if (!renderer_) {
    stream_.Close();
    return hresult::kOutOfMemory;
  }
  MovieGraphServices gs;
  // The graph holds a bare pointer to the renderer and reads from stream_, so CloseLocked takes
  // the graph down before either of them.
  gs.sink = renderer_.get();
  gs.mixer = services_.mixer;
  gs.clock = services_.clock;
  gs.notify = services_.notify ? services_.notify : [] { PostAppEvent(AppEvent::kMovieEvent); };
  graph_ = services_.makeGraph ? services_.makeGraph(gs) : CreateMovieGraph(gs);
  int32_t r = graph_ ? graph_->Open(stream_, kind) : hresult::kOutOfMemory;
  if (graph_ && r >= 0) graph_->SetNotify(true);
  // A graph that could not be built completely stays until the next Stop or
  // Open; it is not played.
  state_ = movie::kOpen;
  file_ = file;
  return r;
}

// Unlike Stop, this lets no waiting script go: CloseLocked just clears the key.
void CMovie::Close() {
  CMutexLock lock(mutex_);
  CloseLocked();
}

void CMovie::CloseLocked() {
  if (graph_) {
    graph_->Stop();
    graph_->Close();
    graph_.reset();
  }
  renderer_.reset();
  stream_.Close();
  state_ = movie::kClosed;
  waitKey_ = 0;  // a running movie's key was released by Stop
}

bool CMovie::Play(int32_t loopStartMs, int32_t stopMs, uint32_t waitKey, bool resume) {
  CMutexLock lock(mutex_);
  return PlayLocked(loopStartMs, stopMs, waitKey, resume);
}

// With resume set the two times are ignored: LoadState has already filled loopStart_ and stop_,
// and playing begins at the loop start, or at 0 without one. waitKey is taken over only on
// success; after false the caller still has to deal with it.
bool CMovie::PlayLocked(int32_t loopStartMs, int32_t stopMs, uint32_t waitKey, bool resume) {
  if (!graph_) return false;
  volume_ = 100;
  fadeDuration_ = fadeElapsed_ = 0;
  fadeStart_ = fadeTarget_ = 100;
  fadeAlpha_ = 255;
  ApplyVolume();
  SetQuadColour(kWhite);
  if (!resume) {
    loopStart_ = MsToMedia(loopStartMs);
    stop_ = MsToMedia(stopMs);
  }
  graph_->SetNotify(true);
  const int64_t current = resume && loopStart_ >= 0 ? loopStart_ : 0;
  graph_->SetPositions(&current, seek::kAbsolute, &stop_, stop_ >= 0 ? seek::kAbsolute : seek::kNoPositioning);
  pendingLoopEnd_ = -1;
  if (graph_->Run() < 0) return false;
  state_ = movie::kPlaying;
  waitKey_ = waitKey;
  return true;
}

void CMovie::Stop() {
  PendingResume resume;
  CMutexLock lock(mutex_);
  StopLocked(resume);
}

// Hands the key to the caller's resume instead of letting the script go here, where the mutex is
// still held. A movie that is not running is just closed.
void CMovie::StopLocked(PendingResume& resume) {
  if (RunningLocked()) {
    state_ = movie::kOpen;
    graph_->Stop();
    graph_->SetNotify(false);
    resume.Add(waitKey_);
    waitKey_ = 0;
    // The layers below show again; nothing else would draw them.
    g_GameContext.redrawRequest.fetch_add(1);
  }
  CloseLocked();
}

void CMovie::Pause(bool paused) {
  CMutexLock lock(mutex_);
  if (paused && state_ == movie::kPlaying) {
    if (graph_->Pause() >= 0) state_ = movie::kPaused;
  } else if (!paused && state_ == movie::kPaused) {
    if (graph_->Run() >= 0) state_ = movie::kPlaying;
  }
}

// Update does the darkening and the stop. A time of 0 or less ends the movie at the next Update
// that is not suspended.
void CMovie::FadeOut(int32_t ms) {
  CMutexLock lock(mutex_);
  if (state_ != movie::kPlaying && state_ != movie::kPaused) return;
  fadeOutDuration_ = ms;
  fadeOutElapsed_ = 0;
  state_ = movie::kFadingOut;
}

void CMovie::SetVolume(int32_t volume, int32_t ms) {
  CMutexLock lock(mutex_);
  fadeElapsed_ = 0;
  fadeTarget_ = volume;
  if (ms != 0) {
    fadeDuration_ = ms;
    // Starts from the present volume, so a fade begun in the middle of another does not jump.
    fadeStart_ = volume_;
  } else {
    volume_ = fadeStart_ = volume;
    fadeDuration_ = 0;
    ApplyVolume();
  }
}

void CMovie::ApplyVolume() {
  // PlayLocked, SetVolume and Update come here with the mutex held, so it must let the same thread
  // lock it again.
  CMutexLock lock(mutex_);
  if (!graph_) return;
  // Two percentages and an alpha of 0 to 255: 80 * 50 * 255 / 10000 gives entry 102. The clamp
  // bounds the index whatever the system variable holds.
  const int64_t level =
      int64_t(g_SystemVariables[sysvar::MovieVol].load()) * volume_ * fadeAlpha_ / 10000;
  graph_->SetVolume(g_VolumeTable[size_t(std::clamp<int64_t>(level, 0, 255))]);
}

void CMovie::SetLoop(int32_t loopStartMs, int32_t loopEndMs) {
  CMutexLock lock(mutex_);
  if (!RunningLocked()) return;
  loopStart_ = MsToMedia(loopStartMs);
  // Held back until OnGraphEvent finds the current stretch played out. INT64_MAX stands for no
  // end, because -1 already means that nothing is pending.
  pendingLoopEnd_ = loopEndMs < 0 ? INT64_MAX : int64_t(loopEndMs) * kMediaUnitsPerMs;
}

void CMovie::WaitForEnd(CScenarioVM& vm) {
  // The state and the key under one lock: a movie that ends meanwhile
  // either finds the key or is found ended.
  CMutexLock lock(mutex_);
  if (RunningLocked()) waitKey_ = vm.BeginWait();
}

void CMovie::Update(bool suspended, uint32_t elapsedMs) {
  PendingResume resume;
  CMutexLock lock(mutex_);
  if (fadeDuration_ > 0) {
    fadeElapsed_ = int32_t(std::min<int64_t>(int64_t(fadeElapsed_) + elapsedMs, INT32_MAX));
    if (fadeElapsed_ < fadeDuration_) {
      // From 100 to 40 in 1000 ms, the volume is 85 after 250 ms. This fade also runs while
      // suspended; the picture's fade below does not.
      volume_ = int32_t(fadeStart_ + (int64_t(fadeTarget_) - fadeStart_) * fadeElapsed_ / fadeDuration_);
    } else {
      volume_ = fadeTarget_;
      fadeDuration_ = 0;
    }
    ApplyVolume();
  }
  if (suspended || state_ != movie::kFadingOut) return;
  fadeOutElapsed_ = int32_t(std::min<int64_t>(int64_t(fadeOutElapsed_) + elapsedMs, INT32_MAX));
  if (fadeOutElapsed_ < fadeOutDuration_) {
    // The branch guarantees a divisor above 0. At 400 of 1000 ms v is 102, so the alpha is 153 and
    // the quad colour 0x00999999.
    const int64_t v = std::clamp<int64_t>(int64_t(fadeOutElapsed_) * 255 / fadeOutDuration_, 0, 255);
    fadeAlpha_ = int32_t(255 - v);
    ApplyVolume();
    const uint32_t a = uint32_t(fadeAlpha_);
    SetQuadColour(a << 16 | a << 8 | a);
  } else {
    fadeAlpha_ = 0;
    StopLocked(resume);
  }
}

bool CMovie::NeedsRedraw() {
  CMutexLock lock(mutex_);
  // A fade-out darkens the picture every frame, also when no new one comes.
  return renderer_ && RunningLocked() && (renderer_->HasNewFrame() || state_ == movie::kFadingOut);
}

void CMovie::Draw(GraphicsDevice& device) {
  CMutexLock lock(mutex_);
  if (!renderer_ || !RunningLocked()) return;
  gfx::GlDevice& gl = device.Gl();
  gl.SetAlphaBlend(false);
  gl.SetTransform(gfx::TransformKind::kWorld, device.world.Data());
  if (!renderer_->BindFrontTexture(gl)) return;
  // The vertex colour darkens the picture during a fade-out.
  gl.SetStageOps(gfx::StageOp::kModulate, gfx::StageOp::kModulate);
  quad_.Bind(gl);
  gl.DrawStrip(0, 2);
}

// Takes at most one event per call. Returns 0 if no movie runs or no event waits, 1 if the movie
// goes on and 2 if it has ended.
int CMovie::OnGraphEvent() {
  PendingResume resume;
  CMutexLock lock(mutex_);
  if (!graph_ || !RunningLocked()) return 0;
  int32_t code;
  if (!graph_->GetEvent(&code)) return 0;
  // Every event leads to the position test.
  int64_t current = 0, stop = 0;
  graph_->GetPositions(&current, &stop);
  if (current < stop) return 1;
  // Tested before the loop start: after SetLoop(2000, 5000) the picture first runs on to 5 s
  // without a jump, and only then goes back to 2 s.
  if (pendingLoopEnd_ != -1) {
    // On from where it is to the new end.
    stop_ = pendingLoopEnd_;
    pendingLoopEnd_ = -1;
    graph_->Stop();
    graph_->SetPositions(nullptr, seek::kNoPositioning | seek::kNoFlush, &stop_, seek::kAbsolute);
    graph_->Run();
    return 1;
  }
  if (loopStart_ != -1) {
    graph_->Stop();
    graph_->SetPositions(&loopStart_, seek::kAbsolute | seek::kSeekToKeyFrame, &stop_,
                         stop_ >= 0 ? seek::kAbsolute : seek::kNoPositioning);
    graph_->Run();
    return 1;
  }
  StopLocked(resume);
  return 2;
}

size_t CMovie::GetStateSize() {
  CMutexLock lock(mutex_);
  return RunningLocked() ? MovieStateRecordSize(file_) : 0;
}

size_t CMovie::SaveState(ByteWriter& out) {
  CMutexLock lock(mutex_);
  if (!RunningLocked()) return 0;
  const size_t start = out.Size();
  // The playing position is not stored; a restored movie begins at its loop start. A loop end
  // still pending is therefore written as the stop time.
  WriteMovieStateRecord(out, {file_, loopStart_, pendingLoopEnd_ != -1 ? pendingLoopEnd_ : stop_, waitKey_});
  return out.Size() - start;
}

bool CMovie::LoadState(const uint8_t* data, size_t size) {
  MovieStateRecord r;
  if (!ReadMovieStateRecord(data, size, r)) return false;
  PendingResume resume;
  CMutexLock lock(mutex_);
  // A record with an empty file counts as success and leaves the present movie playing.
  if (r.file.Empty()) return true;
  // The record's key is kept aside: the stop releases only the key of the
  // movie that played before.
  StopLocked(resume);
  const int32_t opened = OpenLocked(r.file);
  loopStart_ = r.loopStart;
  stop_ = r.stop;
  if (opened == hresult::kOk && PlayLocked(-1, -1, r.waitKey, true)) return true;
  // A script saved while waiting on this key must not wait for a movie that did not start.
  resume.Add(r.waitKey);
  return false;
}

uint8_t CMovie::State() const {
  CMutexLock lock(mutex_);
  return state_;
}

bool CMovie::IsRunning() const {
  CMutexLock lock(mutex_);
  return RunningLocked();
}

int32_t CMovie::Volume() const {
  CMutexLock lock(mutex_);
  return volume_;
}

int32_t CMovie::VolumeTarget() const {
  CMutexLock lock(mutex_);
  return fadeTarget_;
}

int32_t CMovie::FadeAlpha() const {
  CMutexLock lock(mutex_);
  return fadeAlpha_;
}

uint32_t CMovie::WaitKey() const {
  CMutexLock lock(mutex_);
  return waitKey_;
}

uint32_t CMovie::QuadColour() const {
  CMutexLock lock(mutex_);
  if (!quad_.buffer) return 0;
  const uint8_t* p = quad_.buffer->Lock();
  if (!p) return 0;
  TexturedVertex v;
  std::memcpy(&v, p, sizeof v);
  quad_.buffer->Unlock();
  return v.diffuse;
}

CFileID CMovie::File() const {
  CMutexLock lock(mutex_);
  return file_;
}

int64_t CMovie::LoopStart() const {
  CMutexLock lock(mutex_);
  return loopStart_;
}

int64_t CMovie::StopTime() const {
  CMutexLock lock(mutex_);
  return stop_;
}

int64_t CMovie::PendingLoopEnd() const {
  CMutexLock lock(mutex_);
  return pendingLoopEnd_;
}

// --- start-up and shut-down ---

namespace {
bool g_Started = false;
}

int32_t InitMoviePlayer(int32_t screenWidth, int32_t screenHeight) {
  const int32_t r = g_Movie.Init(screenWidth, screenHeight);
  if (r < 0) return r;
  RegisterMovieCommands();
  SetSystemVariableHook(SystemVariableHook::kMovieVolume, [](int) { g_Movie.ApplyVolume(); });
  g_Started = true;
  return r;
}

void CloseMoviePlayer() {
  // Commands and hook go first, so that scripts cannot start a movie again after the Close below.
  // Without a successful start there is nothing to unregister, but Close and Release still run.
  if (g_Started) {
    UnregisterMovieCommands();
    SetSystemVariableHook(SystemVariableHook::kMovieVolume, nullptr);
    g_Started = false;
  }
  g_Movie.Close();
  g_Movie.Release();
}

}  // namespace tovrik
