/*
 * Starts and stops the sound subsystem and packs its state for a game save. InitSound opens the
 * output before it installs the hooks and commands, and g_Started lets ReleaseSound undo only a
 * start that succeeded. A snapshot is three sizes followed by three blocks; SplitSnapshot reads
 * that frame for both the check and the restore, while the channel and effect code handles the
 * contents.
 */
#include "media/sound.h"

#include <cstdio>
#include <string>

#include "media/sound_buffer.h"
#include "media/sound_channel.h"
#include "media/sound_commands.h"
#include "media/sound_effect.h"
#include "platform/audio_output.h"
#include "platform/bytes.h"
#include "script/system_variables.h"

namespace tovrik {

namespace {

constexpr int32_t kRestoreFadeMs = 500;

// Hands the channel back its own volume, so that a changed system variable is applied without
// altering that volume.
void ApplyBgmVolume(int) { g_BGM.SetVolume(g_BGM.Volume()); }
void ApplyVoiceVolume(int) { g_Voice.SetVolume(g_Voice.Volume()); }
void ApplyEffectVolumes(int) { ApplySEVolumes(); }
// Counted from OKSE, the variable's index becomes the system sound's number: OKSE itself is 0.
void ReloadSystemSound(int index) { LoadSystemSE(index - sysvar::OKSE, g_SystemVariables.GetFile(index)); }

constexpr struct {
  SystemVariableHook hook;
  SystemVariableHookFn fn;
} kHooks[] = {
    {SystemVariableHook::kBgmVolume, ApplyBgmVolume},
    {SystemVariableHook::kVoiceVolume, ApplyVoiceVolume},
    {SystemVariableHook::kSoundEffectVolume, ApplyEffectVolumes},
    {SystemVariableHook::kSystemSound, ReloadSystemSound},
};

bool g_Started = false;

struct SnapshotParts {
  const uint8_t* bgm;
  size_t bgmSize;
  const uint8_t* voice;
  size_t voiceSize;
  const uint8_t* se;
  size_t seSize;
};

// The sizes are summed in 64 bits, so three large values cannot wrap past the check. Sizes 40, 0
// and 100 need 140 bytes after the header: the BGM starts at 12, the empty voice and the effects
// both at 52.
bool SplitSnapshot(const uint8_t* data, size_t size, SnapshotParts& p) {
  ByteReader in(data, size);
  const int32_t b = in.I32(), v = in.I32(), s = in.I32();
  if (!in.Ok() || b < 0 || v < 0 || s < 0 || uint64_t(b) + uint64_t(v) + uint64_t(s) > in.Remaining())
    return false;
  p.bgm = in.Current();
  p.bgmSize = size_t(b);
  p.voice = p.bgm + b;
  p.voiceSize = size_t(v);
  p.se = p.voice + v;
  p.seSize = size_t(s);
  return true;
}

}  // namespace

uint32_t InitSound() {
  std::string error;
  switch (OpenAudioOutput(DefaultAudioMixer(), &error)) {
    case AudioOutputKind::kNone:
      // Nothing is installed yet, and g_Started stays false, so ReleaseSound has nothing to undo.
      return 1;
    case AudioOutputKind::kNull:
      std::fprintf(stderr, "tovrik: no sound device (%s); sound is mixed into nothing\n", error.c_str());
      break;
    case AudioOutputKind::kDevice:
      break;
  }
  for (const auto& h : kHooks) SetSystemVariableHook(h.hook, h.fn);
  RegisterSoundCommands();
  g_Started = true;
  return 0;
}

void CloseSoundChannels() {
  g_Voice.Close();
  g_BGM.Close();
  g_SettingSound.Close();
}

void ReleaseSound() {
  if (!g_Started) return;
  UnregisterSoundCommands();
  for (const auto& h : kHooks) SetSystemVariableHook(h.hook, nullptr);
  StopSoundTimers();
  CloseAudioOutput();
  g_Started = false;
}

size_t GetSoundSnapshotSize() { return 12 + g_BGM.GetStateSize() + g_Voice.GetStateSize() + GetSEStateSize(); }

// Each block goes to a writer of its own first, because the sizes precede the blocks.
size_t WriteSoundSnapshot(ByteWriter& out) {
  ByteWriter bgm, voice, se;
  g_BGM.SaveState(bgm);
  g_Voice.SaveState(voice);
  SaveSEState(se);
  const size_t start = out.Size();
  out.U32(uint32_t(bgm.Size()));
  out.U32(uint32_t(voice.Size()));
  out.U32(uint32_t(se.Size()));
  for (const ByteWriter* w : {&bgm, &voice, &se}) out.Bytes(w->Data().data(), w->Size());
  return out.Size() - start;
}

bool CheckSoundSnapshot(const uint8_t* data, size_t size) {
  SnapshotParts p;
  if (!SplitSnapshot(data, size, p)) return false;
  SoundChannelRecord r;
  if (p.bgmSize && !ReadSoundChannelRecord(p.bgm, p.bgmSize, r)) return false;
  if (p.voiceSize && !ReadSoundChannelRecord(p.voice, p.voiceSize, r)) return false;
  return !p.seSize || CheckSEState(p.se, p.seSize);
}

bool RestoreSoundSnapshot(const uint8_t* data, size_t size) {
  SnapshotParts p;
  if (!SplitSnapshot(data, size, p)) return false;
  bool ok = true;
  if (p.bgmSize) {
    // The load stands before ok in the expression, so an earlier refusal does not keep a later
    // block from loading.
    ok = LoadBGMState(p.bgm, p.bgmSize) && ok;
  } else {
    g_BGM.StopForLoad(kRestoreFadeMs);
  }
  if (p.voiceSize)
    ok = LoadVoiceState(p.voice, p.voiceSize) && ok;
  else
    g_Voice.Close();
  StopSEChannels();
  if (p.seSize) ok = LoadSEState(p.se, p.seSize) && ok;
  return ok;
}

}  // namespace tovrik
