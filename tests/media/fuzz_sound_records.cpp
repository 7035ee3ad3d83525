// The readers of the sound snapshot, the channel records and the SE block.
// The check-only form must agree with the restore, a restore never reads
// outside its block, and what the engine writes afterwards always checks.
// Input with its first byte even is a snapshot as it stands; otherwise the
// input fills the fields of records for files that exist and damages them.
#include <cstdint>
#include <vector>

#include "media/sound.h"
#include "media/sound_channel.h"
#include "media/sound_effect.h"
#include "platform/bytes.h"
#include "script/scenario_vm.h"
#include "script/system_variables.h"
#include "support/manual_timers.h"
#include "support/temp_dir.h"
#include "support/wave_writer.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Folder {
  Folder() {
    SetSoundTimers(&timers);
    InitSystemVariables();
    const std::vector<uint8_t> wave = test::MakeWave(std::vector<int16_t>(2000, 100), 2, 8000);
    for (const char* f : {"bgm/a.wav", "voice/a/1.wav", "voice/sys/1.wav", "se/a.wav", "se/b.wav"})
      dir.Write(f, wave);
  }
  test::TempDir dir;
  test::ScopedGameFolder folder{dir.path()};
  test::ManualTimers timers;
};

const CFileID kFiles[] = {CFileID(u"bgm", u"a.wav"), CFileID(u"voice", u"a\\1.wav"),
                          CFileID(u"voice", u"sys\\1.wav"), CFileID(u"se", u"a.wav"), CFileID(u"se", u"b.wav"),
                          CFileID(u"se", u"none.wav")};

std::vector<uint8_t> Built(const uint8_t* data, size_t size) {
  size_t i = 1;
  auto next = [&] { return i < size ? data[i++] : uint8_t(0); };
  auto record = [&](ByteWriter& w) {
    SoundChannelRecord r;
    r.state = next() % 6;
    r.file = kFiles[next() % std::size(kFiles)];
    r.volume = int8_t(next());
    r.waitKey = next() & 1;
    r.loop = next() & 1;
    r.fade = {int16_t(next() << 4), int16_t(next() << 4), int8_t(next()), int8_t(next())};
    WriteSoundChannelRecord(w, r);
  };
  ByteWriter bgm, voice, se;
  if (next() & 1) record(bgm);
  if (next() & 1) record(voice);
  ByteWriter entries;
  const int n = next() % 4;
  for (int k = 0; k < n; ++k) {
    ByteWriter one;
    record(one);
    entries.U16(next() % 14);
    entries.U16(uint16_t(one.Size()));
    entries.Bytes(one.Data().data(), one.Size());
  }
  se.U32(uint32_t(n));
  se.Bytes(entries.Data().data(), entries.Size());
  ByteWriter out;
  out.U32(uint32_t(bgm.Size()));
  out.U32(uint32_t(voice.Size()));
  out.U32(uint32_t(se.Size()));
  for (ByteWriter* w : {&bgm, &voice, &se}) out.Bytes(w->Data().data(), w->Size());
  std::vector<uint8_t> b = out.Data();
  // The rest of the input damages it: (position, byte) pairs, or a cut.
  for (; i + 1 < size && !b.empty(); i += 2) {
    if (data[i] == 0xFF)
      b.resize(data[i + 1] % b.size());
    else if (!b.empty())
      b[data[i] % b.size()] = data[i + 1];
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  if (size == 0) return 0;
  const std::vector<uint8_t> block = data[0] & 1 ? Built(data, size) : std::vector<uint8_t>(data + 1, data + size);
  const bool checked = CheckSoundSnapshot(block.data(), block.size());
  const bool restored = RestoreSoundSnapshot(block.data(), block.size());
  // The restore refuses all that the check refuses (it also meets files
  // that do not open).
  Check(checked || !restored);
  ByteWriter w;
  Check(WriteSoundSnapshot(w) == w.Size());
  Check(CheckSoundSnapshot(w.Data().data(), w.Size()));
  // Each part alone, exactly sized.
  std::vector<uint8_t> part(block.begin() + long(std::min<size_t>(block.size(), 12)), block.end());
  LoadBGMState(part.data(), part.size());
  LoadSEState(part.data(), part.size());
  for (int i = 0; i < 3; ++i) {
    g_BGM.Update(200, false);
    g_Voice.Update(200, false);
    UpdateSEs(200, false);
    folder.timers.Tick();
  }
  CloseSoundChannels();
  FreeAllSEs();
  g_ScenarioVM.Reset();
  return 0;
}
