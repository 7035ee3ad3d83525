/*
 * Passes one thumbnail at a time from the drawing side to the requester. Request stores the size,
 * resets the event and marks the request pending; Complete answers it and wakes WaitAndTake. After
 * Close, requests are answered with grey until Open.
 */
#include "script/save_jobs.h"

#include "script/game_context.h"

namespace tovrik {

SaveJobSlot g_SaveJob;
ThumbnailRequest g_ThumbnailRequest;

bool ThumbnailRequest::Request(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  {
    std::lock_guard<std::mutex> l(m_);
    if (pending_.load()) return false;
    width_ = width;
    height_ = height;
    pixels_.clear();
    done_.Reset();
    if (closed_) {
      FinishLocked({});
      return true;
    }
    pending_.store(true);
  }
  // Raised after the lock is released, because m_ is innermost and nothing may be taken under it.
  context_.RequestRedraw();
  return true;
}

std::vector<uint8_t> ThumbnailRequest::WaitAndTake() {
  done_.Wait();
  std::lock_guard<std::mutex> l(m_);
  return std::move(pixels_);
}

bool ThumbnailRequest::Size(int32_t& width, int32_t& height) const {
  std::lock_guard<std::mutex> l(m_);
  if (!pending_.load()) return false;
  width = width_;
  height = height_;
  return true;
}

void ThumbnailRequest::FinishLocked(std::vector<uint8_t> pixels) {
  // The sizes were checked against kMaxSide: no overflow.
  pixels.resize(size_t(width_) * size_t(height_) * 3, kGrey);
  pixels_ = std::move(pixels);
  // Cleared before the event is set, so a woken requester can ask again at once.
  pending_.store(false);
  done_.Set();
}

void ThumbnailRequest::Complete(std::vector<uint8_t> pixels) {
  std::lock_guard<std::mutex> l(m_);
  if (!pending_.load()) return;
  FinishLocked(std::move(pixels));
}

void ThumbnailRequest::Close() {
  std::lock_guard<std::mutex> l(m_);
  closed_ = true;
  if (pending_.load()) FinishLocked({});
}

void ThumbnailRequest::Open() {
  std::lock_guard<std::mutex> l(m_);
  closed_ = false;
}

}  // namespace tovrik
