// The save system's job slot and thumbnail request: the parts of its state
// that the game thread, the close request and the script commands share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "script/game_context.h"
#include "script/settings.h"

namespace tovrik {

// One save, load or slot-header job runs at a time. Every starter takes the
// slot with TryBegin (test-then-set in one step); a job that ends calls End
// before it resumes its script.
class SaveJobSlot {
 public:
  bool TryBegin() {
    bool expected = false;
    return running_.compare_exchange_strong(expected, true);
  }
  void End() { running_.store(false); }
  bool Running() const { return running_.load(); }

 private:
  std::atomic<bool> running_{false};
};

extern SaveJobSlot g_SaveJob;

// A save thumbnail: the script thread asks, the game thread's next drawn
// frame fills it (blue, green, red bytes, rows top to bottom) and sets the
// event. Once the game thread has left its loop, requests are answered at
// once with grey, so no requester waits for ever.

class ThumbnailRequest {
 public:
  static constexpr int32_t kMaxSide = kMaxThumbnailSide;
  // The context whose redraw request a request raises.
  explicit ThumbnailRequest(GameContext& context = g_GameContext) : context_(context) {}
  static constexpr uint8_t kGrey = 0x80;

  // Requester. False when the size is not 1 .. kMaxSide or a request is
  // pending already. Raises the redraw request, so a frame is drawn even
  // when no layer asks for one.
  bool Request(int32_t width, int32_t height);
  // Waits for the answer and takes the pixels (width x height x 3 bytes).
  std::vector<uint8_t> WaitAndTake();

  // Game thread.
  bool Pending() const { return pending_.load(); }
  // The size asked for; false when nothing is pending.
  bool Size(int32_t& width, int32_t& height) const;
  // Stores the pixels (resized to the request's size, missing bytes grey),
  // clears the request and sets the event.
  void Complete(std::vector<uint8_t> pixels);
  // The game thread leaves its loop: a pending request gets grey, later ones
  // are answered at once.
  void Close();
  // A new game thread serves requests again.
  void Open();

 private:
  void FinishLocked(std::vector<uint8_t> pixels);

  GameContext& context_;
  mutable std::mutex m_;  // innermost: nothing is taken while it is held
  std::atomic<bool> pending_{false};
  bool closed_ = false;
  int32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
  Event done_{true, true};
};

extern ThumbnailRequest g_ThumbnailRequest;

}  // namespace tovrik
