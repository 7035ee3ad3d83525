/*
 * Holds the latest fatal error and a first-in, first-out event queue, each under its own mutex, so
 * that one thread can leave them for another.
 */
#include "platform/services.h"

#include <deque>
#include <mutex>

namespace tovrik {
namespace {
std::mutex g_fatalMutex;
FatalErrorRecord g_fatal;

std::mutex g_eventMutex;
std::deque<AppEvent> g_events;
std::function<void()> g_wake;
}  // namespace

void SetFatalError(uint32_t id, uint32_t code) {
  std::lock_guard<std::mutex> l(g_fatalMutex);
  // A later error replaces an earlier one.
  g_fatal = {id, code};
}

FatalErrorRecord GetFatalError() {
  std::lock_guard<std::mutex> l(g_fatalMutex);
  return g_fatal;
}

void ClearFatalError() {
  std::lock_guard<std::mutex> l(g_fatalMutex);
  g_fatal = {};
}

void PostAppEvent(AppEvent e) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(g_eventMutex);
    g_events.push_back(e);
    wake = g_wake;
  }
  // Called on a copy with the lock released, so a wake-up that itself posts or takes events does
  // not deadlock on g_eventMutex.
  if (wake) wake();
}

bool TakeAppEvent(AppEvent& out) {
  std::lock_guard<std::mutex> l(g_eventMutex);
  if (g_events.empty()) return false;
  out = g_events.front();
  g_events.pop_front();
  return true;
}

void SetAppEventWakeup(std::function<void()> wake) {
  std::lock_guard<std::mutex> l(g_eventMutex);
  g_wake = std::move(wake);
}

void ClearAppEvents() {
  std::lock_guard<std::mutex> l(g_eventMutex);
  g_events.clear();
}

}  // namespace tovrik
