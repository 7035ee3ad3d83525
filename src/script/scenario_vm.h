// The script machine: runs compiled scripts on the script thread, one
// command per pass under its mutex; a command whose operation takes time
// takes a wait key and the machine blocks until that key is handed back.
// Other threads call system scripts on top of the running one through a
// 16-frame call stack that also keeps a pending wait key.
//
// Locking: the mutex is recursive and comes before every object's mutex.
// Nothing may call EndWait or SetScenarioPos while holding an object's
// mutex: note the key and target under it, release it, then resume with
// ResumeScript (or PendingResume).
//
// Once the close request is made the machine is closing: it runs no more
// commands and no wait key resumes it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_id.h"
#include "platform/sync.h"
#include "script/read_marks.h"
#include "script/scenario_image.h"

namespace tovrik {

class ByteWriter;

inline constexpr int kMaxCallDepth = 16;
inline constexpr size_t kMaxRetiredImages = 16;

struct ScenarioFrame {
  CFileID id;                // the script to return to
  uint32_t returnIndex = 0;  // command index to go on at
  uint32_t savedKey = 0;     // the caller's pending wait key, 0 when none
};

// Modes of GotoScenarioFile (the low 15 bits of SCRIPT's mode word).
namespace gotomode {
inline constexpr int kCall = 0;
inline constexpr int kJump = 1;
inline constexpr int kRootJump = 2;
}  // namespace gotomode

class CScenarioVM {
 public:
  CScenarioVM();
  ~CScenarioVM();
  CScenarioVM(const CScenarioVM&) = delete;
  CScenarioVM& operator=(const CScenarioVM&) = delete;

  // Window thread. Loads "system\initialize.adb" and starts the script
  // thread: 0, 3 when the script cannot be loaded (its box was shown), 1
  // when the thread cannot be created.
  int Start();
  // Ends the thread (between commands) and frees every image and frame.
  void Stop();

  // Blocks the machine with a new key, or returns the key it waits on.
  uint32_t BeginWait();
  // Resumes the machine when key is the current one; a key held by a call
  // frame is cleared there. Other keys, key 0 and any key while closing do
  // nothing.
  void EndWait(uint32_t key);

  // From other threads: calls the script on top (a frame is pushed), from
  // its label when given. True when it was loaded or already current.
  bool CallScenarioFile(const CFileID& id, std::optional<std::u16string_view> label = std::nullopt);
  // True when id names the current script (folder exactly, name key);
  // after a failed load the script that ran before stays current. Takes no
  // lock of the machine.
  bool IsCurrentScenario(const CFileID& id) const;
  // With the mutex held (taken when not). mode: gotomode. False when the
  // script cannot be loaded; the call stack is then as it was.
  bool GotoScenarioFile(bool fromOutside, const CFileID& id, int mode,
                        std::optional<std::u16string_view> label);
  // pc = index, or the last command when index is not below the count.
  void SetScenarioPos(uint32_t index);
  // False (after the overflow box) at depth 16.
  bool PushScenarioFrame(bool fromOutside);
  // Loads an image (the .adb, else the .adv compiled); 0 or the failed
  // step's code, after the load error box.
  int LoadScenario(const CFileID& id);

  // EXIT: empties the stack and runs DefSnr from its first command. A
  // script that cannot be loaded blocks the machine and makes the close
  // request.
  void Restart();
  // EXIT TYPE=SCRIPT: back to the top frame (its pending key re-armed), or
  // Restart with an empty stack; a failed load blocks and closes.
  void Return();
  // Puts this machine into its closing state, then the close request hook
  // (by default the quit request is raised). Any thread.
  void RequestClose();
  bool IsClosing() const { return closing_.load(); }

  // The block of a game save: u32 ms left of the timed continuation, u32
  // its key, u32 depth n, n frames of u32 return index, u32 saved key and
  // the serialised identity. Call without holding an object's mutex.
  size_t GetScenarioSnapshotSize() const;
  size_t WriteScenarioSnapshot(ByteWriter& out) const;
  // Sets the timed continuation, the depth and the frames; no script is
  // loaded, pc and the wait key stay. A depth above 16 or a frame running
  // past the block refuses it (false) and nothing changes.
  bool RestoreScenarioSnapshot(const uint8_t* data, size_t size);
  // A wait key restored from a save (here or in any object): the keys
  // handed out later all differ from it. Takes no lock; any thread.
  void KeepKeysPast(uint32_t key);

  // One pass of the interpreter loop.
  enum class StepResult {
    kRan,      // a command ran
    kBlocked,  // the machine waits for a key
    kIdle,     // nothing to run (past the last command, or closing)
    kRetry,    // the command asked to run again after a delay
  };
  StepResult Step(uint32_t* retryDelayMs = nullptr);

  // For handlers: the command wants to run again after delayMs without
  // holding the mutex (the handler returns false); carry goes to that
  // run. A position change in between drops the retry.
  void RequestRetry(uint32_t delayMs, int32_t carry);
  // The carry of the previous run when this run is a retry, else 0.
  int32_t RetryCarry() const { return retrying_ ? retryCarry_ : 0; }

  RecursiveMutex& Mutex() const { return mutex_; }
  // Read without a lock by layers when a wait begins and on input.
  int32_t Depth() const { return depth_.load(); }
  uint32_t Pc() const;
  uint32_t CommandCount() const;
  uint32_t CurrentWaitKey() const;
  // The wait key as last set, read without the mutex (a layer's input pass
  // asks whether its key is still the one the machine waits on).
  uint32_t PublishedWaitKey() const { return waitKey_.load(); }
  bool IsWaiting() const { return !runEvent_.IsSet(); }
  ScenarioFrame Frame(int index) const;
  ScriptReadMarks* ReadMarks() const;
  CFileID CurrentIdentity() const;
  // The image whose commands run (also after a failed load); hold the mutex
  // while using it.
  const ScenarioImage* RunningImage() const;
  bool HasCurrentImage() const;
  size_t RetiredImageCount() const;
  // The identities of the retired images, oldest first.
  std::vector<CFileID> RetiredIdentities() const;
  // The debug layer's script lines: "folder\name", then up to four frames
  // from the top down as "index:P:folder\name" ("P" when the frame keeps a
  // wait key, else a blank); lines without a frame are empty.
  std::array<std::u16string, 5> ScriptTrace() const;

  // Tests: the next key handed out.
  void SetNextWaitKey(uint32_t key);
  // Back to the constructed state, every image freed. Not while the thread runs.
  void Reset();

 private:
  uint32_t ThreadMain();
  void SetPc(uint32_t pc);
  void Trace();
  void SetIdentity(const CFileID* id);

  mutable RecursiveMutex mutex_;
  Thread thread_;
  Event runEvent_{true, false};
  Event wake_{true, false};  // idle and retry sleeps end when it is set
  std::atomic<bool> stop_{false};
  std::atomic<bool> closing_{false};

  std::atomic<uint32_t> waitKey_{0};
  // Atomic: restores move it on from under other objects' mutexes.
  std::atomic<uint32_t> nextKey_{1};
  std::deque<std::unique_ptr<ScenarioImage>> retired_;
  std::unique_ptr<ScenarioImage> current_;
  ScenarioImage* running_ = nullptr;  // current_, or the last retired after a failed load
  ScriptReadMarks* readMarks_ = nullptr;
  uint32_t pc_ = 0;
  uint32_t count_ = 0;
  std::array<ScenarioFrame, kMaxCallDepth> frames_;
  std::atomic<int32_t> depth_{0};

  // Retry of the command that ran last.
  bool retryArmed_ = false;
  bool retrying_ = false;
  bool moved_ = false;
  uint32_t retryPc_ = 0;
  const ScenarioImage* retryImage_ = nullptr;
  uint32_t retryDelay_ = 0;
  int32_t retryCarry_ = 0;

  // The current identity, readable without the machine's mutex.
  mutable std::mutex idMutex_;
  CFileID identity_;
  bool hasIdentity_ = false;
};

extern CScenarioVM g_ScenarioVM;

int StartScenarioVM();
void StopScenarioVM();

// The close request (window close, EXIT TYPE=APP, a script that cannot be
// loaded): g_ScenarioVM goes into its closing state, then the hook runs;
// without a hook the quit request is raised. The shell installs a hook
// that starts the system-data save unless a job runs, then raises the quit
// request. Any thread.
// The checks of RestoreScenarioSnapshot alone; nothing changes.
bool CheckScenarioSnapshot(const uint8_t* data, size_t size);

using CloseRequestHook = void (*)();
void SetCloseRequestHook(CloseRequestHook hook);
void RequestClose();

// What later subsystems do on a load, called with the machine's mutex
// held. The load hook gets every script the machine tried to load (its
// .adb identity), loaded or not; the trace hook gets the script lines when
// the settings' debug window is on.
using ScenarioLoadHook = void (*)(const CFileID& adbId);
using ScriptTraceHook = void (*)(const std::array<std::u16string, 5>& lines);
void SetScenarioLoadHook(ScenarioLoadHook hook);
void SetScriptTraceHook(ScriptTraceHook hook);

// Ends a wait on behalf of an object, optionally setting the position
// first (clamped to the last command) — only while key is still the wait
// key the machine blocks on. Never call it while holding an object's mutex.
void ResumeScript(CScenarioVM& vm, uint32_t key, std::optional<uint32_t> pos = std::nullopt);
inline void ResumeScript(uint32_t key, std::optional<uint32_t> pos = std::nullopt) {
  ResumeScript(g_ScenarioVM, key, pos);
}
// A decision that belongs to one wait only: moves the script to pos and ends
// the wait while key is the wait key the machine blocks on; otherwise does
// nothing at all (a call frame that keeps key keeps it) and answers false.
bool ResumeScriptIfCurrent(CScenarioVM& vm, uint32_t key, uint32_t pos);
// Moves the script to pos, under the machine's mutex, only while key is the
// wait key it blocks on (and it is not closing); the wait goes on.
bool MoveScriptIfCurrent(CScenarioVM& vm, uint32_t key, uint32_t pos);

// Note the key (and target) under the object's mutex; the resume happens
// when this goes out of scope or Fire is called, so declare it before the
// lock:
//   PendingResume resume;
//   { CMutexLock lock(mutex_); resume.Note(key_, target); key_ = 0; }
class PendingResume {
 public:
  explicit PendingResume(CScenarioVM& vm = g_ScenarioVM) : vm_(vm) {}
  ~PendingResume() { Fire(); }
  PendingResume(const PendingResume&) = delete;
  PendingResume& operator=(const PendingResume&) = delete;

  void Note(uint32_t key, std::optional<uint32_t> pos = std::nullopt) {
    key_ = key;
    pos_ = pos;
  }
  // One more key to release (an operation that ends several waits); 0 is
  // ignored.
  void Add(uint32_t key) {
    if (key) more_.push_back(key);
  }
  void Fire();

 private:
  CScenarioVM& vm_;
  uint32_t key_ = 0;
  std::optional<uint32_t> pos_;
  std::vector<uint32_t> more_;
};

}  // namespace tovrik
