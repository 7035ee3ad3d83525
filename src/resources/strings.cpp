/*
 * Answers a numeric id with a user-visible message or window name, taken from one constant table
 * that each call scans from the top.
 */
#include "resources/strings.h"

namespace tovrik {
namespace {

struct Entry {
  uint32_t id;
  const char16_t* text;
};

constexpr Entry kTable[] = {
    {103, u"Tovrik_Win"},
    {109, u"TOVRIK_WIN"},
    {1000, u"ウィンドウモードで実行できません。フルスクリーンモードに切り替えますか？"},
    {1001, u"フルスクリーンモードで実行できません。ウィンドウモードに切り替えますか？"},
    {30000, u"Direct3D の初期化に失敗しました。"},
    {30002, u"Direct3D の再設定に失敗しました。"},
    {30003, u"ゲームの初期化に失敗しました。"},
    {30004, u"DirectSound の初期化に失敗しました。"},
    {30005, u"ＣＯＭライブラリーの初期化に失敗しました。"},
    {30006, u"ファイルシステムの初期化に失敗しました。"},
    {30007, u"システム設定の読み込みに失敗しました。"},
    {30009, u"フォントの初期化に失敗しました。"},
    {30010, u"シナリオファイルの読み込みに失敗しました。\nFileName : "},
    {30011, u"シナリオコマンドエラー"},
    {30012, u"シナリオスタックオーバーフロー"},
    {30013, u"SCN ファイルの読み込みに失敗しました。\nFileName : "},
};

}  // namespace

std::u16string_view LoadString(uint32_t id) {
  // The scan needs no order among the ids. A gap such as 30001 falls through to the empty view,
  // and of two equal ids the first would win.
  for (const Entry& e : kTable)
    if (e.id == id) return e.text;
  return {};
}

}  // namespace tovrik
