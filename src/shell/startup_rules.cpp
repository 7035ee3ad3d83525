/*
 * Walks the command line one word at a time in views of the text, each switch overwriting the
 * answer of the one before.
 */
#include "shell/startup_rules.h"

namespace tovrik {

bool ParseFullScreenRequest(std::u16string_view commandLine) {
  bool full = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    if (commandLine[i] == u' ') {
      ++i;
      continue;
    }
    size_t end = commandLine.find(u' ', i);
    // The last word has no space behind it, so the end of the line closes it.
    if (end == std::u16string_view::npos) end = commandLine.size();
    std::u16string_view word = commandLine.substr(i, end - i);
    if (word == u"/f" || word == u"/F") full = true;
    if (word == u"/w" || word == u"/W") full = false;
    i = end;
  }
  return full;
}

}  // namespace tovrik
