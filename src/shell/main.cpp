// The tovrik executable: plays the game in the current directory.
#include <string>

#include "platform/text.h"
#include "shell/app.h"
#include "shell/engine_hooks.h"

int main(int argc, char** argv) {
  // The switches are read as one command line of words separated by spaces.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  tovrik::EngineHooks hooks;
  tovrik::SdlShellPlatform platform;
  tovrik::Application app(hooks, platform);
  return app.Run(tovrik::Utf8ToUtf16(line));
}
