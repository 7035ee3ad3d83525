// Runs a fuzz target without libFuzzer: every file of the corpus folder
// (when given), then seeded random inputs and mutations of the corpus.
// Usage: <exe> [corpus-dir] [runs]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target this main is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// A fixed seed makes each run repeat the same inputs, given the same corpus in the same listing
// order.
uint32_t g_state = 12345;
uint32_t Next() {
  g_state = g_state * 1664525u + 1013904223u;
  // Drops the low 8 bits, which repeat with short periods in a generator modulo 2^32.
  return g_state >> 8;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> corpus;
  if (argc > 1 && std::filesystem::is_directory(argv[1])) {
    for (auto& e : std::filesystem::directory_iterator(argv[1])) {
      if (!e.is_regular_file()) continue;
      std::ifstream f(e.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  // Text that is not a number gives 0, which replays the corpus alone.
  long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
  for (auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());
  for (long i = 0; i < runs; ++i) {
    std::vector<uint8_t> in;
    // With a corpus, inputs 0, 4, 8 and so on are random and the other three of four are
    // mutations.
    if (!corpus.empty() && (i % 4) != 0) {
      in = corpus[Next() % corpus.size()];
      int flips = 1 + int(Next() % 8);
      for (int k = 0; k < flips && !in.empty(); ++k) {
        size_t at = Next() % in.size();
        switch (Next() % 4) {
          case 0: in[at] = uint8_t(Next()); break;
          case 1: in[at] ^= uint8_t(1u << (Next() % 8)); break;
          // Cutting at 0 empties the input; the loop condition then stops before the next modulo
          // by zero.
          case 2: in.resize(at); break;
          default: in.insert(in.begin() + long(at), uint8_t(Next())); break;
        }
      }
    } else {
      in.resize(Next() % 512);
      for (auto& b : in) b = uint8_t(Next());
    }
    LLVMFuzzerTestOneInput(in.data(), in.size());
  }
  std::printf("replayed %zu corpus files and %ld generated inputs\n", corpus.size(), runs);
  return 0;
}
