// Packs a folder into an archive the engine reads with its built-in pass
// phrase and initialisation vector: tovrik_pack <folder> <archive> [--plain]
#include <cstdio>
#include <cstring>

#include "fs/secrets.h"
#include "support/archive_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tovrik_pack <folder> <archive> [--plain]\n");
    return 2;
  }
  tovrik::test::ArchiveOptions options;
  options.encrypted = !(argc > 3 && std::strcmp(argv[3], "--plain") == 0);
  options.passPhrase = tovrik::BuiltInArchivePassPhrase();
  if (!tovrik::test::PackFolder(argv[1], argv[2], options)) {
    std::fprintf(stderr, "tovrik_pack: cannot pack %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
