/*
 * Passes the game thread's per-frame calls on to the BGM, voice and effects; the setting sound
 * only takes updates.
 */
#include "shell/sound_steps.h"

#include "media/sound_channel.h"

namespace tovrik {

void SkipWaitedSounds() {
  g_BGM.SkipWait();
  g_Voice.SkipWait();
  SkipWaitingSEs();
}

void UpdateSoundChannels(uint32_t elapsed, bool paused) {
  g_BGM.Update(elapsed, paused);
  g_Voice.Update(elapsed, paused);
  UpdateSEs(elapsed, paused);
  g_SettingSound.Update(elapsed, false);
}

}  // namespace tovrik
