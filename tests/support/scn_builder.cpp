/*
 * Collects the lines of a layout file in the order of the calls. Bg, Color and Control all go
 * through Raw, which returns the builder so that calls can be chained. Build joins the lines and
 * converts them with AdvBytes, leaving them in place for further calls.
 */
#include "support/scn_builder.h"

#include "support/adv_source.h"

namespace tovrik::test {

ScnBuilder& ScnBuilder::Bg(const std::string& path) { return Raw("BG \"" + path + "\""); }

ScnBuilder& ScnBuilder::Color(const std::string& hex) { return Raw("COLOR " + hex); }

ScnBuilder& ScnBuilder::Control(const ScnControl& c) {
  Raw("CONTROL");
  Raw("NAME \"" + c.name + "\"");
  if (c.pos) {
    const auto& p = *c.pos;
    Raw("POS " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
        std::to_string(p[3]));
  }
  if (!c.image.empty()) Raw("IMAGE \"" + c.image + "\"");
  if (c.src) Raw("SRC " + std::to_string((*c.src)[0]) + "," + std::to_string((*c.src)[1]));
  // Left out only when unset: an alpha of 0 is written.
  if (c.alpha) Raw("ALPHA " + std::to_string(*c.alpha));
  return Raw("CONTROL END");
}

ScnBuilder& ScnBuilder::Raw(const std::string& line) {
  lines_.push_back(line);
  return *this;
}

std::string ScnBuilder::Build() const {
  std::string utf8;
  for (const std::string& l : lines_) utf8 += l + "\n";
  return AdvBytes(utf8);
}

}  // namespace tovrik::test
