/*
 * Maps a control's name to its class through an ordered table of name prefixes.
 * LookupControlTypeIn scans from the top and takes the first row whose prefix starts the name, so
 * a longer prefix must stand above a shorter one that begins it. FindSwitchRow leads from the
 * group number of a value-1 row to the row of the switch it belongs to. Both search the table they
 * are given; ScreenControlTypes supplies the constant one here.
 */
#include "screens/control_types.h"

namespace tovrik {
namespace {

using namespace ctrl;

// Order matters: "前の曲" is taken by "前", and the second "テキスト" is
// never reached.
constexpr ControlTypeEntry kScreenTypes[] = {
    {u"ボタン", kButton, 1, 0},
    {u"トグルSW", kToggle, 1, 0},
    {u"スライダー", kSlider, 1, 0},
    {u"ラジオ", kRadio, 1, 0},
    {u"スクロール", kScrollBar, 1, 0},
    {u"テキスト", kText, 1, 0},
    {u"アニメ", kAnimation, 1, 0},
    {u"スタート", kButton, 1, 0},
    {u"コンティニュー", kButton, 0, 0},
    {u"コンフィグ", kButton, 0, 0},
    {u"アルバム", kButton, 0, 0},
    {u"フラッシュバック", kButton, 0, 0},
    {u"ミュージック", kButton, 0, 0},
    {u"終了", kButton, 0, 0},
    {u"Web", kButton, 1, 0},
    {u"おまけ", kButton, 0, 0},
    {u"戻る", kButton, 0, 0},
    {u"ページ", kToggle, 1, 0},
    {u"ページ", kImage, 1, 0},
    {u"サムネイルボタン", kButton, 1, 0},
    {u"サムネイル", kFitImage, 1, 0},
    {u"サム固定", kImage, 1, 0},
    {u"前", kButton, 0, 0},
    {u"次", kButton, 0, 0},
    {u"差分枚数", kImage, 1, 0},
    {u"差分達成", kImage, 1, 0},
    {u"カテゴリ画像", kImage, 1, 0},
    {u"カテゴリ", kToggle, 1, 0},
    {u"達成率", kImage, 1, 0},
    {u"画像", kImage, 0, 0},
    {u"停止", kButton, 0, 0},
    {u"再生", kButton, 0, 0},
    {u"前の曲", kButton, 0, 0},
    {u"次の曲", kButton, 0, 0},
    {u"曲カーソル", kButton, 1, 0},
    {u"曲番号", kText, 1, 0},
    {u"曲名", kText, 1, 0},
    {u"曲再生", kText2, 1, 0},
    {u"曲時間", kText, 1, 0},
    {u"ウィンドウ", kSwitch, 0, 0},
    {u"フルスクリーン", kSwitchOn, 0, 0},
    {u"エフェクトON", kSwitch, 0, 1},
    {u"エフェクトOFF", kSwitchOn, 0, 1},
    {u"既読のみスキップ", kSwitch, 0, 2},
    {u"全てスキップ", kSwitchOn, 0, 2},
    {u"スキップ継続する", kSwitch, 0, 3},
    {u"スキップ継続しない", kSwitchOn, 0, 3},
    {u"既読の自動スキップON", kSwitch, 0, 4},
    {u"既読の自動スキップOFF", kSwitchOn, 0, 4},
    {u"既読表示ON", kSwitch, 0, 5},
    {u"既読表示OFF", kSwitchOn, 0, 5},
    {u"速度", kSlider, 0, 0},
    {u"オート速度", kSlider, 0, 0},
    {u"BGM", kSlider, 0, 0},
    {u"VOICE", kSlider, 0, 0},
    {u"SE", kSlider, 0, 0},
    {u"初期化", kButton, 0, 0},
    {u"ファイル", kButton, 1, 0},
    {u"タイトル", kText, 1, 0},
    {u"名前", kText, 1, 0},
    {u"最新ファイル", kImage, 1, 0},
    {u"番号", kText, 1, 0},
    {u"保存日時", kDateTime, 1, 0},
    {u"プレイ時間", kDateTime, 1, 0},
    {u"セーブ", kButton, 0, 0},
    {u"ロード", kButton, 0, 0},
    {u"閉じる", kButton, 0, 0},
    {u"クイックロード", kButton, 0, 0},
    {u"クイックセーブ", kButton, 0, 0},
    {u"ログ", kButton, 0, 0},
    {u"前の選択肢", kButton, 0, 0},
    {u"ステータス", kButton, 0, 0},
    {u"テキスト", kText, 0, 0},
    {u"はい", kButtonRL, 0, 0},
    {u"いいえ", kButtonRL, 0, 0},
    {nullptr, kImage, 0, 0},
};
// Counts the end row too, so adding or removing a row means changing this number.
static_assert(std::size(kScreenTypes) == 76);

}  // namespace

std::span<const ControlTypeEntry> ScreenControlTypes() { return kScreenTypes; }

const ControlTypeEntry& LookupControlTypeIn(std::span<const ControlTypeEntry> table,
                                            std::u16string_view name) {
  // Stopping one short of the end keeps table[i + 1] valid below and leaves the last row to the
  // fallback. A table must therefore hold at least its end row.
  for (size_t i = 0; i + 1 < table.size() && table[i].prefix; ++i) {
    const std::u16string_view prefix = table[i].prefix;
    if (!name.starts_with(prefix)) continue;
    const ControlTypeEntry& next = table[i + 1];
    // In the screen table "ページ" alone takes the second of its two rows, a picture, while "ページ1" is
    // longer than the prefix and takes the first, a toggle.
    if (table[i].exactName && next.prefix && prefix == next.prefix && name.size() == prefix.size())
      return next;
    return table[i];
  }
  return table.back();
}

// The type is tested as well as the group, because rows that are no switch also carry group 0.
const ControlTypeEntry* FindSwitchRow(std::span<const ControlTypeEntry> table, int32_t group) {
  for (const ControlTypeEntry& e : table)
    if (e.prefix && e.type == ctrl::kSwitch && e.switchGroup == group) return &e;
  return nullptr;
}

}  // namespace tovrik
