/*
 * Runs script commands one at a time on a thread of its own, while other threads call, jump, wait
 * and resume through the same machine. ThreadMain waits until the run event is set, then Step
 * finds the handler for the command at pc_ and moves on by one if it returns true. BeginWait stops
 * this loop under a key, and EndWait with that key starts it again. mutex_ guards position, stack
 * and images; methods that hold it call others that take it, so it must be recursive. idMutex_
 * covers the identity alone and is taken after mutex_ when both are needed.
 */
#include "script/scenario_vm.h"

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/error_box.h"
#include "platform/format.h"
#include "platform/random.h"
#include "resources/strings.h"
#include "script/game_context.h"
#include "script/opcodes.h"
#include "script/settings.h"
#include "script/system_variables.h"

namespace tovrik {

CScenarioVM g_ScenarioVM;

namespace {

// Hooks can be exchanged while the script thread runs, so callers load one into a local, test it
// and call that copy.
std::atomic<CloseRequestHook> g_closeHook{nullptr};
std::atomic<ScenarioLoadHook> g_loadHook{nullptr};
std::atomic<ScriptTraceHook> g_traceHook{nullptr};

// ShortCutKey is 0 while a script is loaded for a call, jump or restart,
// which silences the hot keys and the message window's input.
class ShortCutKeyOff {
 public:
  ShortCutKeyOff() : saved_(g_SystemVariables[sysvar::ShortCutKey].load()) {
    g_SystemVariables[sysvar::ShortCutKey] = 0;
  }
  ~ShortCutKeyOff() { Restore(); }
  // Works once: after an early Restore the destructor leaves the variable alone, so a value set in
  // between is not overwritten.
  void Restore() {
    if (active_) g_SystemVariables[sysvar::ShortCutKey] = saved_;
    active_ = false;
  }

 private:
  int32_t saved_;
  bool active_ = true;
};

// An empty script gets kNoCommand, which is past any count, so Step goes idle instead of reading a
// command.
uint32_t FirstPosition(uint32_t count) { return count ? 0 : kNoCommand; }

}  // namespace

CScenarioVM::CScenarioVM() = default;

CScenarioVM::~CScenarioVM() {
  if (thread_.Started()) Stop();
}

// Sets moved_ so that Step drops a pending retry, and sets wake_ to end an idle or retry sleep. A
// handler that moves the position must return false, or Step adds one to the new position.
void CScenarioVM::SetPc(uint32_t pc) {
  pc_ = pc;
  moved_ = true;
  wake_.Set();
}

void CScenarioVM::SetIdentity(const CFileID* id) {
  std::lock_guard<std::mutex> l(idMutex_);
  if (id) {
    identity_ = *id;
    hasIdentity_ = true;
  } else {
    identity_ = CFileID();
    hasIdentity_ = false;
  }
}

// Returns 0 on success, 3 when the first script cannot be loaded and 1 when the thread does not
// start. The run event stays reset until the thread exists, so no command runs before the setup is
// complete.
int CScenarioVM::Start() {
  {
    CMutexLock l(mutex_);
    for (auto& f : frames_) f = ScenarioFrame();
    depth_ = 0;
    closing_ = false;
    const CFileID id(u"system", u"initialize.adb");
    ShortCutKeyOff sck;
    if (!IsCurrentScenario(id) && LoadScenario(id) != 0) return 3;
    readMarks_ = FindScriptReadMarks(id.PathKey());
    SetPc(FirstPosition(count_));
    waitKey_ = 0;
    sck.Restore();
    runEvent_.Reset();
    stop_ = false;
  }
  if (!thread_.Start([this] { return ThreadMain(); })) return 1;
  runEvent_.Set();
  return 0;
}

// stop_ is set before the two events because the thread may be blocked on either and tests stop_
// once it wakes. Called on the script thread this only asks for the end; a later call from another
// thread, such as the destructor's, joins and frees.
void CScenarioVM::Stop() {
  stop_ = true;
  runEvent_.Set();
  wake_.Set();
  // The script thread itself cannot wait for its own end or free the image
  // it is running.
  if (thread_.Started() && thread_.IsCurrentThread()) return;
  thread_.Join();
  CMutexLock l(mutex_);
  // Images may go only after the join, since until then a handler may still be reading its
  // operands from one.
  current_.reset();
  retired_.clear();
  running_ = nullptr;
  count_ = 0;
  for (auto& f : frames_) f = ScenarioFrame();
  depth_ = 0;
  SetIdentity(nullptr);
}

void CScenarioVM::Reset() {
  CMutexLock l(mutex_);
  current_.reset();
  retired_.clear();
  running_ = nullptr;
  readMarks_ = nullptr;
  pc_ = count_ = 0;
  waitKey_ = 0;
  // Keys start at 1 because 0 means that nothing is being waited for.
  nextKey_ = 1;
  for (auto& f : frames_) f = ScenarioFrame();
  depth_ = 0;
  retryArmed_ = retrying_ = moved_ = false;
  retryCarry_ = 0;
  runEvent_.Reset();
  wake_.Reset();
  stop_ = false;
  closing_ = false;
  SetIdentity(nullptr);
}

uint32_t CScenarioVM::ThreadMain() {
  SeedRandom(GetTickMs());
  for (;;) {
    runEvent_.Wait();
    { CMutexLock l(mutex_); }
    if (stop_) break;
    uint32_t delay = 0;
    StepResult r = Step(&delay);
    // Tested again before sleeping: Step may have reset wake_ just after Stop set it, and the
    // thread would then sleep through the stop.
    if (stop_) break;
    // Past the last command (or closing) the thread blocks until something
    // moves the position; a retry sleeps without the mutex.
    if (r == StepResult::kIdle)
      wake_.Wait();
    else if (r == StepResult::kRetry)
      wake_.Wait(delay);
  }
  return 0;
}

// Runs at most one command with the mutex held, so other threads change position and stack between
// commands, not during one. wake_ is reset under the mutex before an idle or retry result; a SetPc
// that comes later sets it again and the sleep ends at once.
CScenarioVM::StepResult CScenarioVM::Step(uint32_t* retryDelayMs) {
  CMutexLock l(mutex_);
  if (closing_) {
    wake_.Reset();
    return StepResult::kIdle;
  }
  // Another thread may have begun a wait between the thread's wake-up and the taking of the mutex.
  if (!runEvent_.IsSet()) return StepResult::kBlocked;
  // The position is tested only now that the mutex is held.
  if (!running_ || pc_ >= count_) {
    wake_.Reset();
    return StepResult::kIdle;
  }
  const uint32_t pc = pc_;
  // True only when the same command of the same image runs again with no move in between, so a
  // handler can tell a repeat from a fresh arrival, for example by a jump back to itself.
  retrying_ = retryArmed_ && !moved_ && retryPc_ == pc && retryImage_ == running_;
  retryArmed_ = false;
  moved_ = false;

  // The handler may load another script and so change running_. This reference and the operand
  // pointers stay good because the old image is moved to retired_, not freed.
  const ScenarioImage& image = *running_;
  const uint8_t* base = image.data.data();
  const uint32_t off = image.offsets[pc];
  OpcodeHandler handler = FindOpcodeHandler(LoadU16(base + off));
  // An opcode with no handler is passed over. The operands start 2 bytes in, after the u16 opcode,
  // and stop at the end that validation recorded.
  bool advance = handler ? handler(*this, base + off + 2, base + image.ends[pc]) : true;
  if (advance) ++pc_;
  retrying_ = false;

  // A retry counts only if the handler did not also move the position. Clearing wake_ first keeps
  // an earlier SetPc from cutting the delay to nothing, while a new move, a stop or a close still
  // ends it early.
  if (retryArmed_ && !moved_) {
    wake_.Reset();
    if (retryDelayMs) *retryDelayMs = retryDelay_;
    return StepResult::kRetry;
  }
  retryArmed_ = false;
  return StepResult::kRan;
}

// Notes the image as well as the position, because the same index in another script is a different
// command. The handler should return false, or the position passes the command to be repeated.
void CScenarioVM::RequestRetry(uint32_t delayMs, int32_t carry) {
  CMutexLock l(mutex_);
  retryArmed_ = true;
  retryPc_ = pc_;
  retryImage_ = running_;
  retryDelay_ = delayMs;
  retryCarry_ = carry;
}

// Stops the script and returns a new key; if it is already stopped, the present key is returned,
// so two calls in a row share one. After key 0xFFFFFFFF the next is 1, which skips 0.
uint32_t CScenarioVM::BeginWait() {
  CMutexLock l(mutex_);
  if (runEvent_.IsSet()) {
    runEvent_.Reset();
    uint32_t key = nextKey_.load();
    while (!nextKey_.compare_exchange_weak(key, key == 0xFFFFFFFF ? 1 : key + 1)) {
    }
    waitKey_ = key;
    Trace();
  }
  return waitKey_;
}

// Ends the wait that owns the key; a key nobody holds changes nothing. closing_ is tested twice
// because RequestClose sets it without the mutex, perhaps while this call is waiting for it.
void CScenarioVM::EndWait(uint32_t key) {
  if (key == 0 || closing_) return;
  CMutexLock l(mutex_);
  if (closing_) return;
  if (key == waitKey_) {
    waitKey_ = 0;
    runEvent_.Set();
  } else {
    const int32_t depth = depth_;
    // The waiting script may have been called away from, with its key kept in a frame. Clearing it
    // there lets Return run that script on instead of waiting for something already over.
    for (int i = 0; i < depth; ++i) {
      if (frames_[size_t(i)].savedKey == key) {
        frames_[size_t(i)].savedKey = 0;
        break;
      }
    }
  }
  Trace();
}

bool CScenarioVM::CallScenarioFile(const CFileID& id, std::optional<std::u16string_view> label) {
  CMutexLock l(mutex_);
  return GotoScenarioFile(true, id, gotomode::kCall, label);
}

// Needs only idMutex_, so the answer does not have to wait for a running handler, which holds
// mutex_.
bool CScenarioVM::IsCurrentScenario(const CFileID& id) const {
  std::lock_guard<std::mutex> l(idMutex_);
  return hasIdentity_ && identity_.Equals(id);
}

// kCall pushes a frame, kRootJump empties the stack and other modes leave it as it is. The frame
// must be pushed before the load, which replaces the identity, position and count it records. A
// script that is already current is not read again.
bool CScenarioVM::GotoScenarioFile(bool fromOutside, const CFileID& id, int mode,
                                   std::optional<std::u16string_view> label) {
  CMutexLock l(mutex_);
  ShortCutKeyOff sck;
  const int32_t depth = depth_;
  if (mode == gotomode::kCall)
    PushScenarioFrame(fromOutside);  // at depth 16 the call goes ahead as a jump
  else if (mode == gotomode::kRootJump)
    depth_ = 0;
  if (!IsCurrentScenario(id) && LoadScenario(id) != 0) {
    // The script that called goes on where it was, with its stack as it
    // was: a frame left behind would return into it a second time.
    depth_ = depth;
    return false;
  }
  readMarks_ = FindScriptReadMarks(id.PathKey());
  uint32_t pc = FirstPosition(count_);
  if (label) {
    // An unknown label gives 0, the first command. In an empty script count_ - 1 wraps to
    // 0xFFFFFFFF, which is kNoCommand.
    pc = FindLabel(*running_, *label);
    if (pc >= count_) pc = count_ - 1;
  }
  SetPc(pc);
  waitKey_ = 0;
  runEvent_.Set();
  return true;
}

// An index past the end goes to the last command: with 10 commands, 12 becomes 9. With none, the
// result is kNoCommand.
void CScenarioVM::SetScenarioPos(uint32_t index) {
  CMutexLock l(mutex_);
  SetPc(index < count_ ? index : count_ - 1);
}

bool CScenarioVM::PushScenarioFrame(bool fromOutside) {
  CMutexLock l(mutex_);
  const int32_t depth = depth_;
  if (depth >= kMaxCallDepth) {
    ShowPausedMessageBox(LoadString(str::kScenarioStackOverflow));
    return false;
  }
  ScenarioFrame& f = frames_[size_t(depth)];
  f.id = CurrentIdentity();
  // A call made by command 7 returns to 8, since 7 is done. A call from outside while the position
  // is 7 returns to 7, which has yet to run or is still waiting.
  f.returnIndex = fromOutside ? pc_ : pc_ + 1;
  f.savedKey = runEvent_.IsSet() ? 0 : waitKey_.load();
  depth_ = depth + 1;
  return true;
}

// Tries the .adb file, then compiles the .adv of the same name; the code reported is that of the
// last attempt. The old image is retired before the load, so after a failure current_ is empty
// while running_ still points to the newest retired image.
int CScenarioVM::LoadScenario(const CFileID& id) {
  CMutexLock l(mutex_);
  if (current_) {
    retired_.push_back(std::move(current_));
    // The image that runs is never the oldest one (it is the newest).
    if (retired_.size() > kMaxRetiredImages) retired_.pop_front();
  }
  std::unique_ptr<ScenarioImage> image;
  int code = ReadAdbImage(id, image);
  if (code != 0) code = CompileAdvImage(WithLastCharacter(id, u'v'), image);
  if (auto hook = g_loadHook.load()) hook(id);
  if (code != 0) {
    // The script that ran before stays current for the stack, the trace
    // and IsCurrentScenario; its commands go on running.
    std::u16string text(LoadString(str::kScenarioLoad));
    text += id.Folder();
    text += u'\\';
    text += id.Name();
    ShowPausedErrorBox(text, uint32_t(code));
    return code;
  }
  current_ = std::move(image);
  running_ = current_.get();
  SetIdentity(&running_->id);
  count_ = running_->Count();
  SetPc(0);
  Trace();
  return 0;
}

// Empties the stack and starts the script named by DefSnr. If that cannot be loaded, the wait
// keeps the thread from going on with the old script while the close is under way.
void CScenarioVM::Restart() {
  CMutexLock l(mutex_);
  ShortCutKeyOff sck;
  depth_ = 0;
  const CFileID id = g_SystemVariables.GetFile(sysvar::DefSnr);
  if (!IsCurrentScenario(id) && LoadScenario(id) != 0) {
    sck.Restore();
    BeginWait();
    RequestClose();
    return;
  }
  readMarks_ = FindScriptReadMarks(id.PathKey());
  SetPc(FirstPosition(count_));
  runEvent_.Set();
  waitKey_ = 0;
}

void CScenarioVM::Return() {
  CMutexLock l(mutex_);
  if (depth_ == 0) {
    Restart();
    return;
  }
  const int32_t depth = depth_ - 1;
  depth_ = depth;
  const ScenarioFrame frame = frames_[size_t(depth)];
  if (!GotoScenarioFile(false, frame.id, gotomode::kJump, std::nullopt)) {
    BeginWait();
    RequestClose();
    return;
  }
  // The jump set the position to the first command, so the return index has to be set after it. An
  // index past the last command, from a call that was the script's last, leaves the thread idle.
  SetPc(frame.returnIndex);
  if (frame.savedKey != 0) {
    // Called away while waiting: go on waiting for that operation.
    waitKey_ = frame.savedKey;
    // The jump set the run event, but the mutex has been held throughout, so no command could run
    // before this reset.
    runEvent_.Reset();
  }
}

// Takes no mutex. From here Step stays idle and EndWait does nothing, until Start or Reset clears
// closing_.
void CScenarioVM::RequestClose() {
  closing_ = true;
  wake_.Set();
  if (auto hook = g_closeHook.load())
    hook();
  else
    g_GameContext.RequestQuit();
}

// Must agree with WriteScenarioSnapshot: 12 bytes for countdown, key and depth, then per frame 8
// for return index and saved key plus the identity. One frame with a 40-byte identity makes 60.
size_t CScenarioVM::GetScenarioSnapshotSize() const {
  CMutexLock l(mutex_);
  size_t size = 12;
  for (int i = 0; i < depth_; ++i) size += 8 + size_t(frames_[size_t(i)].id.GetSerializedSize());
  return size;
}

size_t CScenarioVM::WriteScenarioSnapshot(ByteWriter& out) const {
  CMutexLock l(mutex_);
  const size_t start = out.Size();
  // The key is published last, so read it first.
  const uint32_t key = g_GameContext.timedKey.load();
  const int32_t ms = g_GameContext.countdown.load();
  out.U32(uint32_t(ms));
  out.U32(key);
  const int32_t depth = depth_;
  out.U32(uint32_t(depth));
  for (int i = 0; i < depth; ++i) {
    const ScenarioFrame& f = frames_[size_t(i)];
    out.U32(f.returnIndex);
    out.U32(f.savedKey);
    f.id.Serialize(out);
  }
  return out.Size() - start;
}

namespace {

struct SavedStack {
  int32_t ms = 0;
  uint32_t key = 0;
  uint32_t depth = 0;
  std::array<ScenarioFrame, kMaxCallDepth> frames;
};

// The depth is checked before the loop because it indexes a fixed array. An identity that uses no
// bytes or runs past the data fails the whole parse.
bool ParseScenarioSnapshot(const uint8_t* data, size_t size, SavedStack& s) {
  ByteReader r(data, size);
  s.ms = r.I32();
  s.key = r.U32();
  s.depth = r.U32();
  if (!r.Ok() || s.depth > uint32_t(kMaxCallDepth)) return false;
  for (uint32_t i = 0; i < s.depth; ++i) {
    s.frames[i].returnIndex = r.U32();
    s.frames[i].savedKey = r.U32();
    if (!r.Ok()) return false;
    int32_t used = s.frames[i].id.Deserialize(r.Current(), r.Remaining());
    if (used <= 0 || !r.Skip(size_t(used))) return false;
  }
  return true;
}

}  // namespace

bool CheckScenarioSnapshot(const uint8_t* data, size_t size) {
  SavedStack s;
  return ParseScenarioSnapshot(data, size, s);
}

// The data is parsed in full into a local first, so a bad snapshot leaves the machine untouched.
// The current script and position are not part of it and stay as they are.
bool CScenarioVM::RestoreScenarioSnapshot(const uint8_t* data, size_t size) {
  SavedStack s;
  if (!ParseScenarioSnapshot(data, size, s)) return false;
  CMutexLock l(mutex_);
  for (uint32_t i = 0; i < s.depth; ++i) {
    KeepKeysPast(s.frames[i].savedKey);
    frames_[i] = std::move(s.frames[i]);
  }
  depth_ = int32_t(s.depth);
  KeepKeysPast(s.key);
  g_GameContext.PublishTimedContinuation(s.key, s.ms);
  Trace();
  return true;
}

// Moves the counter past a restored key so that BeginWait does not soon hand it out again: with
// next at 5, key 9 makes it 10 and key 3 changes nothing. A failed exchange reloads next, and the
// test is made anew.
void CScenarioVM::KeepKeysPast(uint32_t key) {
  if (key == 0) return;
  uint32_t next = nextKey_.load();
  // Keys count up from the next one; a key at or above it would come round.
  while (key >= next && !nextKey_.compare_exchange_weak(next, key == 0xFFFFFFFF ? 1 : key + 1)) {
  }
}

uint32_t CScenarioVM::Pc() const {
  CMutexLock l(mutex_);
  return pc_;
}

uint32_t CScenarioVM::CommandCount() const {
  CMutexLock l(mutex_);
  return count_;
}

uint32_t CScenarioVM::CurrentWaitKey() const {
  CMutexLock l(mutex_);
  return waitKey_;
}

ScenarioFrame CScenarioVM::Frame(int index) const {
  CMutexLock l(mutex_);
  return (index >= 0 && index < kMaxCallDepth) ? frames_[size_t(index)] : ScenarioFrame();
}

ScriptReadMarks* CScenarioVM::ReadMarks() const {
  CMutexLock l(mutex_);
  return readMarks_;
}

CFileID CScenarioVM::CurrentIdentity() const {
  std::lock_guard<std::mutex> l(idMutex_);
  return identity_;
}

// The pointer is good only while the image is current or retired; later loads, Stop and Reset can
// free it.
const ScenarioImage* CScenarioVM::RunningImage() const {
  CMutexLock l(mutex_);
  return running_;
}

// False after a failed load, even though RunningImage still gives the script that goes on running.
bool CScenarioVM::HasCurrentImage() const {
  CMutexLock l(mutex_);
  return current_ != nullptr;
}

size_t CScenarioVM::RetiredImageCount() const {
  CMutexLock l(mutex_);
  return retired_.size();
}

std::vector<CFileID> CScenarioVM::RetiredIdentities() const {
  CMutexLock l(mutex_);
  std::vector<CFileID> ids;
  for (const auto& r : retired_) ids.push_back(r->id);
  return ids;
}

std::array<std::u16string, 5> CScenarioVM::ScriptTrace() const {
  CMutexLock l(mutex_);
  std::array<std::u16string, 5> lines;
  {
    std::lock_guard<std::mutex> g(idMutex_);
    if (hasIdentity_) lines[0] = Format(u"%s\\%s", identity_.Folder(), identity_.Name());
  }
  int line = 1;
  for (int i = depth_ - 1; i >= 0 && line < 5; --i, ++line) {
    const ScenarioFrame& f = frames_[size_t(i)];
    lines[size_t(line)] = Format(u"%d:%s:%s\\%s", i, f.savedKey ? u"P" : u" ", f.id.Folder(), f.id.Name());
  }
  return lines;
}

// The callers here hold mutex_, so the hook runs under it and must not wait for a thread that
// needs it.
void CScenarioVM::Trace() {
  if (!g_SystemSetting.debugWindow) return;
  if (auto hook = g_traceHook.load()) hook(ScriptTrace());
}

void CScenarioVM::SetNextWaitKey(uint32_t key) {
  CMutexLock l(mutex_);
  nextKey_ = key ? key : 1;
}

int StartScenarioVM() { return g_ScenarioVM.Start(); }
void StopScenarioVM() { g_ScenarioVM.Stop(); }

void SetCloseRequestHook(CloseRequestHook hook) { g_closeHook.store(hook); }
void RequestClose() { g_ScenarioVM.RequestClose(); }
void SetScenarioLoadHook(ScenarioLoadHook hook) { g_loadHook.store(hook); }
void SetScriptTraceHook(ScriptTraceHook hook) { g_traceHook.store(hook); }

// Holding the mutex over both steps keeps the script from changing between the key test and the
// release. EndWait runs even if the move was refused, since the key may sit in a frame.
void ResumeScript(CScenarioVM& vm, uint32_t key, std::optional<uint32_t> pos) {
  CMutexLock l(vm.Mutex());
  // A key that is no longer the one the machine waits on (it was ended, or
  // a system script was called on top) must not move the script that runs.
  if (pos) MoveScriptIfCurrent(vm, key, *pos);
  vm.EndWait(key);
}

// Unlike ResumeScript, a key that is not current is left alone, even when a frame has saved it.
bool ResumeScriptIfCurrent(CScenarioVM& vm, uint32_t key, uint32_t pos) {
  CMutexLock l(vm.Mutex());
  if (!MoveScriptIfCurrent(vm, key, pos)) return false;
  vm.EndWait(key);
  return true;
}

bool MoveScriptIfCurrent(CScenarioVM& vm, uint32_t key, uint32_t pos) {
  CMutexLock l(vm.Mutex());
  if (key == 0 || key != vm.CurrentWaitKey() || vm.IsClosing()) return false;
  vm.SetScenarioPos(pos);
  return true;
}

// Keys and position are taken out before they are used, so a second Fire does not resume them
// again. The extra keys are ended first and move nothing; only the main key carries a position.
void PendingResume::Fire() {
  std::vector<uint32_t> more;
  more.swap(more_);
  for (uint32_t k : more) ResumeScript(vm_, k);
  if (key_ == 0 && !pos_) return;
  const uint32_t key = key_;
  const auto pos = pos_;
  key_ = 0;
  pos_.reset();
  ResumeScript(vm_, key, pos);
}

}  // namespace tovrik
