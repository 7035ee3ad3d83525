// Every script of the sample game compiles without a box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text.h"
#include "script/compiler.h"
#include "support/box_capture.h"

namespace tovrik {
namespace {

TEST(SampleGame, EveryScriptCompiles) {
  const std::filesystem::path root = std::filesystem::path(TOVRIK_SOURCE_DIR) / "sample" / "game";
  int scripts = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".adv") continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::string utf8((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The files are read as UTF-8 but the compiler is given code page 932, so the text goes
    // through UTF-16 in between.
    std::string cp932 = Utf16ToCp932(Utf8ToUtf16(utf8));
    std::u16string rel = Utf8ToUtf16(std::filesystem::relative(e.path(), root).generic_string());
    // The generic path form separates folders with '/', while script identities use a backslash.
    for (auto& c : rel)
      if (c == u'/') c = u'\\';
    test::BoxCapture boxes;
    CompiledScenario out;
    EXPECT_TRUE(CompileScenario(CFileID(rel), reinterpret_cast<const uint8_t*>(cp932.data()), cp932.size(), out))
        << e.path();
    // A message box counts as a failure even if compiling returned true.
    EXPECT_EQ(boxes.Count(), 0u) << e.path() << (boxes.Count() ? ": " + boxes.Texts()[0] : "");
    ++scripts;
  }
  // Without a minimum the loop would pass on a folder with no scripts.
  EXPECT_GE(scripts, 4);
}

}  // namespace
}  // namespace tovrik
