// Kernel services: recursive mutexes, events, threads with exit codes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovrik {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A recursive mutex whose owner can give up every level at once and take
// them back later (a command that waits inside a nested lock needs that).
class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // True when the calling thread holds the mutex.
  bool HeldByCurrentThread() const;
  // Releases every level held by the calling thread; returns the depth (0
  // when it held none).
  int UnlockAll();
  // Takes the mutex again at the depth UnlockAll returned.
  void RelockAll(int depth);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_{};
  int depth_ = 0;
};

// Scoped lock held for a whole operation.
class CMutexLock {
 public:
  explicit CMutexLock(RecursiveMutex& m) : m_(m) { m_.lock(); }
  ~CMutexLock() { m_.unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  RecursiveMutex& m_;
};

// Releases a held mutex fully for the scope and takes it back at the end.
class CMutexUnlockAll {
 public:
  explicit CMutexUnlockAll(RecursiveMutex& m) : m_(m), depth_(m.UnlockAll()) {}
  ~CMutexUnlockAll() { m_.RelockAll(depth_); }
  CMutexUnlockAll(const CMutexUnlockAll&) = delete;
  CMutexUnlockAll& operator=(const CMutexUnlockAll&) = delete;

 private:
  RecursiveMutex& m_;
  int depth_;
};

// A Win32-style event: manual reset stays set until Reset; auto reset lets
// one waiter through and clears itself.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false)
      : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within the time-out (kInfinite: no time-out).
  bool Wait(uint32_t timeoutMs = kInfinite);
  // True when it was set before GetTickUs() reached the deadline.
  bool WaitUntilUs(uint64_t deadlineUs);

 private:
  const bool manual_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

// A thread with an exit code. The body returns the code; Join waits.
class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False when the thread could not be started (or one is running already).
  bool Start(std::function<uint32_t()> body);
  bool Started() const { return thread_.joinable(); }
  bool Finished() const { return done_ && done_->IsSet(); }
  // Waits for the end up to the time-out; true when it has ended.
  bool WaitFor(uint32_t timeoutMs);
  void Join();
  uint32_t ExitCode() const { return exitCode_.load(); }
  bool IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }
  // Set when the body has returned.
  Event* DoneEvent() const { return done_.get(); }

 private:
  std::thread thread_;
  std::shared_ptr<Event> done_;
  std::atomic<uint32_t> exitCode_{0};
};

}  // namespace tovrik
