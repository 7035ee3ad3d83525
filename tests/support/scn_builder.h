// Builds layout files (.scn) for tests: a background, a colour, CONTROL
// blocks and raw lines, written from UTF-8 as the CP932 a game ships.
//
//   ScnBuilder b;
//   b.Bg("back.png").Control({.name = "ボタン1", .pos = {{10, 10, 110, 40}}, .image = "ok.png"});
//   dir.Write("system/menu.scn", b.Build());
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::test {

struct ScnControl {
  std::string name = {};  // with its part: "ボタン1(非選択)"
  std::optional<std::array<int, 4>> pos = {};
  std::string image = {};  // none when empty
  std::optional<std::array<int, 2>> src = {};
  std::optional<int> alpha = {};  // percent
};

class ScnBuilder {
 public:
  ScnBuilder& Bg(const std::string& path);
  ScnBuilder& Color(const std::string& hex);
  // A block: CONTROL, its lines, CONTROL END.
  ScnBuilder& Control(const ScnControl& c);
  // A line as it stands (no LF).
  ScnBuilder& Raw(const std::string& line);

  // The file's bytes: CP932, lines ended by LF.
  std::string Build() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace tovrik::test
