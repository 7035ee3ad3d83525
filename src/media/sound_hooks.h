// What the sound commands ask of subsystems built later: the music
// gallery's unlock, the message window's fast-forward test and the
// backlog's voice. Each does nothing (IsFastForward: false) until its
// subsystem installs a hook. Any thread.
#pragma once

#include "fs/file_id.h"

namespace tovrik {

using UnlockMusicTrackHook = void (*)(const CFileID& file);
using FastForwardHook = bool (*)();
using MesLogVoiceHook = void (*)(const CFileID& voice);

void SetUnlockMusicTrackHook(UnlockMusicTrackHook hook);
void SetFastForwardHook(FastForwardHook hook);
void SetMesLogVoiceHook(MesLogVoiceHook hook);

// The music gallery marks the track as heard (also a file that is missing).
void UnlockMusicTrack(const CFileID& file);
// A skip key is held, or the skip mode shows the text at once.
bool IsFastForward();
// The next backlog entry carries the voice.
void SetMesLogVoice(const CFileID& voice);

}  // namespace tovrik
