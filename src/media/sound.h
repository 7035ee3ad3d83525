// The sound subsystem's entry points: start-up and shut-down, and the sound
// snapshot of a game save.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

class ByteWriter;

// Opens the output (the sound device, or without one the null output,
// which says so on standard error), installs the volume and system-sound
// hooks of the system variables and registers the sound commands. 0, or 1
// when not even the null output starts.
uint32_t InitSound();
// Shut-down, after FreeAllSEs: the voice, the BGM and the setting sound.
void CloseSoundChannels();
// Undoes InitSound; safe when it did not run.
void ReleaseSound();

// The sound snapshot of a game save (little-endian): i32 sizes of the BGM
// record, the voice record and the SE block, then the three. A closed
// channel writes no record (size 0).
size_t GetSoundSnapshotSize();
size_t WriteSoundSnapshot(ByteWriter& out);
// Whether the snapshot reads whole: its sizes fit, each record and the SE
// block are well formed. Changes nothing.
bool CheckSoundSnapshot(const uint8_t* data, size_t size);
// Restores the BGM from its record or, without one, fades a playing BGM out
// over 500 ms; the voice from its record or, without one, closes it; then
// stops the effect channels and restores the SE block. Sizes that do not fit
// refuse the whole snapshot (nothing changes); a refused record releases
// its key. False when anything was refused.
bool RestoreSoundSnapshot(const uint8_t* data, size_t size);

}  // namespace tovrik
