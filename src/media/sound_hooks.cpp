/*
 * Forwards each request through an atomic function pointer, so a hook can be installed or replaced
 * while other threads call.
 */
#include "media/sound_hooks.h"

#include <atomic>

namespace tovrik {

namespace {
std::atomic<UnlockMusicTrackHook> g_Unlock{nullptr};
std::atomic<FastForwardHook> g_FastForward{nullptr};
std::atomic<MesLogVoiceHook> g_MesLogVoice{nullptr};
}  // namespace

void SetUnlockMusicTrackHook(UnlockMusicTrackHook hook) { g_Unlock.store(hook); }
void SetFastForwardHook(FastForwardHook hook) { g_FastForward.store(hook); }
void SetMesLogVoiceHook(MesLogVoiceHook hook) { g_MesLogVoice.store(hook); }

void UnlockMusicTrack(const CFileID& file) {
  // One load serves both the test and the call, so a hook cleared in between cannot leave a null
  // pointer to call.
  if (UnlockMusicTrackHook h = g_Unlock.load()) h(file);
}

bool IsFastForward() {
  FastForwardHook h = g_FastForward.load();
  return h && h();
}

void SetMesLogVoice(const CFileID& voice) {
  if (MesLogVoiceHook h = g_MesLogVoice.load()) h(voice);
}

}  // namespace tovrik
