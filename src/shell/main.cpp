// Placeholder entry until the shell is built: reports and ends.
#include <cstdio>

int main() {
  std::fprintf(stderr, "tovrik: the program shell is not built yet\n");
  return 0;
}
