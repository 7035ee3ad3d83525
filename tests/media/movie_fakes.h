// A movie graph that plays nothing: it records what the player asks of it
// and reports the positions and events a test gives it.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/movie_graph.h"

namespace tovrik::test {

struct SetPositionsCall {
  bool hasCurrent = false;
  int64_t current = 0;
  uint32_t currentFlags = 0;
  bool hasStop = false;
  int64_t stop = 0;
  uint32_t stopFlags = 0;
};

// What one fake graph saw and will answer; it outlives the graph.
struct FakeGraphState {
  int32_t openResult = hresult::kOk;
  int32_t runResult = hresult::kOk;
  bool opened = false, closed = false;
  MpegKind kind = MpegKind::kMpeg1System;
  MovieGraphState state = MovieGraphState::kStopped;
  int runs = 0, pauses = 0, stops = 0;
  std::vector<SetPositionsCall> positions;
  int64_t current = 0, stop = 0;  // what GetPositions answers
  int32_t volume = 1;            // 1: never set
  bool notify = false;
  std::deque<int32_t> events;
  MovieFrameSink* sink = nullptr;

  // A picture arrives at the sink.
  void Deliver() {
    uint8_t* bits;
    int32_t pitch;
    if (sink && sink->LockBack(&bits, &pitch)) sink->UnlockBack(true);
  }
  // The graph reached its stop: it reports current = stop and queues the
  // event.
  void Complete(int64_t at) {
    current = stop = at;
    events.push_back(kMovieEventComplete);
  }
};

class FakeGraph : public MovieGraph {
 public:
  FakeGraph(std::shared_ptr<FakeGraphState> s, MovieFrameSink* sink) : s_(std::move(s)) { s_->sink = sink; }
  int32_t Open(MovieByteSource&, MpegKind kind) override {
    s_->opened = true;
    s_->kind = kind;
    if (s_->openResult >= 0) s_->sink->SetFrameSize(4, 4);
    return s_->openResult;
  }
  void Close() override { s_->closed = true; }
  int32_t Run() override {
    ++s_->runs;
    if (s_->runResult >= 0) s_->state = MovieGraphState::kRunning;
    return s_->runResult;
  }
  int32_t Pause() override {
    ++s_->pauses;
    s_->state = MovieGraphState::kPaused;
    return hresult::kOk;
  }
  int32_t Stop() override {
    ++s_->stops;
    s_->state = MovieGraphState::kStopped;
    return hresult::kOk;
  }
  MovieGraphState GetState() override { return s_->state; }
  int32_t SetPositions(const int64_t* current, uint32_t cf, const int64_t* stop, uint32_t sf) override {
    s_->positions.push_back({current != nullptr, current ? *current : 0, cf, stop != nullptr, stop ? *stop : 0, sf});
    return hresult::kOk;
  }
  int32_t GetPositions(int64_t* current, int64_t* stop) override {
    *current = s_->current;
    *stop = s_->stop;
    return hresult::kOk;
  }
  int32_t SetVolume(int32_t v) override {
    s_->volume = v;
    return hresult::kOk;
  }
  void SetNotify(bool on) override { s_->notify = on; }
  bool GetEvent(int32_t* code) override {
    if (s_->events.empty()) return false;
    *code = s_->events.front();
    s_->events.pop_front();
    return true;
  }

 private:
  std::shared_ptr<FakeGraphState> s_;
};

}  // namespace tovrik::test
