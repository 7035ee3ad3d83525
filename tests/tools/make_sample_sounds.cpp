// Makes the sample game's sounds: tovrik_sample_sounds <folder> writes
// title.ogg (the looping title tune, with its loop comments) and click.ogg.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/ogg_writer.h"
#include "support/sample_tune.h"

namespace {
// Replaces an existing file but doesn't create the folder. Empty input counts as a failure, so a
// sound without bytes isn't reported as written.
bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f) && !bytes.empty();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tovrik_sample_sounds <folder>\n");
    return 2;
  }
  using namespace tovrik::test;
  const std::string dir = argv[1];
  OggSound tune;
  tune.samples = SampleTune();
  tune.rate = kTuneRate;
  // The loop points travel as decimal text in the comments; the click below sets none.
  tune.comments = {"TITLE=tovrik sample title", "LOOPSTART=" + std::to_string(kTuneLoopStart),
                   "LOOPEND=" + std::to_string(kTuneLoopEnd)};
  OggSound click;
  click.samples = SampleClick();
  click.rate = kTuneRate;
  // The title goes first, and if it fails the click is neither encoded nor written.
  if (!Write(dir + "/title.ogg", EncodeOgg(tune)) || !Write(dir + "/click.ogg", EncodeOgg(click))) {
    std::fprintf(stderr, "tovrik_sample_sounds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
