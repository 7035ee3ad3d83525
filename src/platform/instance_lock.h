// The single-instance rule: an exclusive lock on a file named by the
// instance name in a private per-user directory, and a Unix socket beside
// it through which a second start asks the first to come to the front.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/sync.h"

namespace tovrik {

// The per-user directory: $XDG_RUNTIME_DIR/tovrik, else ~/.tovrik; created
// with mode 0700. nullopt when neither base is known.
std::optional<std::string> DefaultInstanceDirectory();

class InstanceLock {
 public:
  enum class Result {
    kFirst,        // the lock is ours
    kOther,        // another instance holds it
    kUnavailable,  // no lock could be made (the program runs unguarded)
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // dir: the directory (created 0700 when missing; refused when it is a
  // link, not ours, or open to others). name: a plain file name.
  Result Acquire(const std::string& dir, const std::string& name);

  // kOther: sends the one-byte raise request to the running instance.
  // False when it could not be delivered.
  bool SendRaise() const;

  // kFirst: serves raise requests on a thread of its own; onRaise runs on
  // that thread. False when the socket could not be made.
  bool StartListening(std::function<void()> onRaise);

  // Stops listening and gives the lock up.
  void Release();

  // Why Acquire gave kUnavailable, or why listening failed.
  const std::string& Error() const { return error_; }

 private:
  uint32_t Listen();

  int dirFd_ = -1;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd that ends the listener
  std::string dir_;
  std::string socketName_;
  std::function<void()> onRaise_;
  Thread listener_;
  std::string error_;
};

}  // namespace tovrik
