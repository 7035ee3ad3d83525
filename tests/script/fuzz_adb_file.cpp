// .adb files read through the file reader: ReadAdbImage's own header and
// size checks, before anything is allocated. Each input is written as a
// loose file (as it stands, and as patches to a small image, header sizes
// included) and must load exactly as the same bytes parse in memory.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/named_variables.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/system_variables.h"
#include "support/adb_builder.h"
#include "support/fuzz_patch.h"
#include "support/temp_dir.h"

using namespace tovrik;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Seed() {
  test::AdbBuilder b;
  b.Label(u"top");
  b.Command(op::kWait).Number(30);
  b.Command(op::kScriptFile).U16(0x8000).File(u"adv", u"next.adb").Text(u"top");
  b.Command(op::kMessage).U16(1).U16(2).Text(u"hi");
  b.Command(op::kExitScript);
  return b.Build();
}

struct Folder {
  test::TempDir dir;
  test::ScopedGameFolder scope{dir.path()};
};

void Exercise(const uint8_t* data, size_t size) {
  static Folder* folder = new Folder;
  // A new file each time: truncating one with data makes ext4 flush it.
  const std::string path = folder->dir.path() + "x.adb";
  unlink(path.c_str());
  folder->dir.Write("x.adb", data, size);
  std::unique_ptr<ScenarioImage> read;
  const int fromFile = ReadAdbImage(CFileID(u"", u"x.adb"), read);
  ScenarioImage parsed;
  const int inMemory = ParseAdbImage(data, size, parsed);
  Check(fromFile == inMemory);
  Check((fromFile == adb::kOk) == (read != nullptr));
  if (read) {
    Check(read->labels == parsed.labels && read->offsets == parsed.offsets && read->data == parsed.data);
    Check(read->id.Name() == u"x.adb");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    InitSystemVariables();
    InitScenarioVariables();
    return true;
  }();
  (void)init;
  Exercise(data, size);

  // Patches to the seed, its header's sizes included; magic and version
  // stay.
  static const std::vector<uint8_t> seed = Seed();
  const std::vector<uint8_t> patched = test::PatchSeed(seed, data, size, 8);
  Exercise(patched.data(), patched.size());
  return 0;
}
