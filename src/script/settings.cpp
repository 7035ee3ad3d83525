/*
 * Turns the CP932 text of system\setting.csv into the program's settings, one line per setting: a
 * name, then up to three values. Load reads the whole file and hands it to Apply, which looks the
 * name up in a table and, by the row found, writes a field of the object or calls a helper that
 * sets system variables, shared variables or key bindings outside it. Names are compared as bytes
 * and only stored text is converted. Lines apply in file order, so a later line overwrites an
 * earlier one, and defaults come from the constructor.
 */
#include "script/settings.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

#include "fs/file_read.h"
#include "fs/secrets.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "script/input_state.h"
#include "script/key_bindings.h"
#include "script/named_variables.h"
#include "script/scenario_image.h"
#include "script/system_variables.h"

namespace tovrik {

CSystemSetting g_SystemSetting;

namespace {

constexpr TextStyle kDefaultStyles[6] = {
    {0, 0xFFFFFFFF, 0xFF808080}, {0, 0xFFFF0000, 0xFF800000}, {0, 0xFFFFFFFF, 0xFF808080},
    {0, 0xFFFF0000, 0xFF800000}, {0, 0xFFFFFFFF, 0xFF808080}, {0, 0xFFFFFFFF, 0xFF808080},
};
// Also the fallback for a size out of range, so a bad line puts back the value from this table,
// not one set by an earlier line.
constexpr std::array<int32_t, 8> kDefaultFontSizes{24, 32, 40, 48, 56, 16, 40, 20};
constexpr std::array<int32_t, 8> kDefaultLineSpacings{28, 36, 44, 52, 60, 20, 44, 0};
constexpr int32_t kDefaultWidth = 1920, kDefaultHeight = 1080;
// A thumbnail side of 0 means not set: Apply replaces it with a tenth of the screen side, 192 by
// 108 for the default screen.
constexpr int32_t kDefaultBacklog = 100, kDefaultLayers = 7, kDefaultThumbnail = 0;

// What a line does with its values. Several names share one key and differ only in the row's arg,
// which picks the font, style or variable to write.
enum class Key {
  kTitle,
  kScreenSize,
  kFontFace,
  kFontSize,     // arg: font index
  kLineSpacing,  // arg: font index
  kEffect,       // arg: first style; arg2: last style
  kColor,        // arg: style
  kEffectColor,  // arg: style
  kNamePlacement,
  kLogNamePlacement,
  kBacklogSize,
  kLayerCount,
  kKinsokuStart,
  kKinsokuEnd,
  kWaitCancel,
  kRightClickClose,
  kDebugWindow,
  kFileVariable,  // arg: system variable
  kTimeVariable,  // arg: system variable
  kTextSpeed,
  kConfig,
  kSharedVariable,
  kShortcutKey,
  kSaveKeyword,
  kEmptySlotText,
  kThumbnailSize,
  kSaveFolder,
};

struct KeyRow {
  const char16_t* name;
  Key key;
  int arg = 0;
  int arg2 = 0;
};

// The row order is free, but the index of a row must match the index of its name in KeyBytes,
// since Apply searches there and then reads the row here.
const KeyRow kKeys[] = {
    {u"タイトル", Key::kTitle},
    {u"画面解像度", Key::kScreenSize},
    {u"フォント名", Key::kFontFace},
    {u"フォントサイズ最小", Key::kFontSize, fontsize::kSmallest},
    {u"フォントサイズ小", Key::kFontSize, fontsize::kSmall},
    {u"フォントサイズ", Key::kFontSize, fontsize::kNormal},
    {u"フォントサイズ大", Key::kFontSize, fontsize::kLarge},
    {u"フォントサイズ最大", Key::kFontSize, fontsize::kLargest},
    {u"フォントサイズルビ", Key::kFontSize, fontsize::kRuby},
    {u"セーブロードフォントサイズ", Key::kFontSize, fontsize::kSaveLoad},
    {u"フォント行間最小", Key::kLineSpacing, fontsize::kSmallest},
    {u"フォント行間小", Key::kLineSpacing, fontsize::kSmall},
    {u"フォント行間", Key::kLineSpacing, fontsize::kNormal},
    {u"フォント行間大", Key::kLineSpacing, fontsize::kLarge},
    {u"フォント行間最大", Key::kLineSpacing, fontsize::kLargest},
    {u"セーブロードフォント行間", Key::kLineSpacing, fontsize::kSaveLoad},
    {u"フォント効果", Key::kEffect, textstyle::kText, textstyle::kReadText},
    {u"選択肢効果", Key::kEffect, textstyle::kChoice, textstyle::kChosenChoice},
    {u"名前の効果", Key::kEffect, textstyle::kName, textstyle::kName},
    {u"セーブロードフォント効果", Key::kEffect, textstyle::kSaveLoad, textstyle::kSaveLoad},
    {u"フォント色", Key::kColor, textstyle::kText},
    {u"フォント効果の色", Key::kEffectColor, textstyle::kText},
    {u"既読テキストの色", Key::kColor, textstyle::kReadText},
    {u"既読テキスト効果の色", Key::kEffectColor, textstyle::kReadText},
    {u"選択肢の色", Key::kColor, textstyle::kChoice},
    {u"選択肢効果の色", Key::kEffectColor, textstyle::kChoice},
    {u"既読選択肢の色", Key::kColor, textstyle::kChosenChoice},
    {u"既読選択肢効果の色", Key::kEffectColor, textstyle::kChosenChoice},
    {u"名前の色", Key::kColor, textstyle::kName},
    {u"名前の効果の色", Key::kEffectColor, textstyle::kName},
    {u"セーブロードフォント色", Key::kColor, textstyle::kSaveLoad},
    {u"セーブロードフォント効果の色", Key::kEffectColor, textstyle::kSaveLoad},
    {u"名前の配置", Key::kNamePlacement},
    {u"名前の配置（ログ）", Key::kLogNamePlacement},
    {u"メッセージログ数", Key::kBacklogSize},
    {u"レイヤー数", Key::kLayerCount},
    {u"禁則文字", Key::kKinsokuStart},
    {u"禁則文字改行", Key::kKinsokuEnd},
    {u"ウェイトのキャンセル", Key::kWaitCancel},
    {u"右クリックで閉じる", Key::kRightClickClose},
    {u"デバッグウィンドウ", Key::kDebugWindow},
    {u"オープニングスクリプト", Key::kFileVariable, sysvar::LogoSnr},
    {u"開始スクリプト", Key::kFileVariable, sysvar::StartSnr},
    {u"開始スクリプト2", Key::kFileVariable, sysvar::StartSnr2},
    {u"タイトルBGM", Key::kFileVariable, sysvar::TitleBGM},
    {u"アルバムBGM", Key::kFileVariable, sysvar::AlbumBGM},
    {u"フラッシュバックBGM", Key::kFileVariable, sysvar::FlashbackBGM},
    {u"決定SE", Key::kFileVariable, sysvar::OKSE},
    {u"成功SE", Key::kFileVariable, sysvar::SuccessSE},
    {u"カーソルSE", Key::kFileVariable, sysvar::CursorSE},
    {u"キャンセルSE", Key::kFileVariable, sysvar::CancelSE},
    {u"スイッチSE", Key::kFileVariable, sysvar::SwitchSE},
    {u"ページSE", Key::kFileVariable, sysvar::PageSE},
    {u"フェード時間", Key::kTimeVariable, sysvar::FadeTime1},
    {u"ダイアログ開閉時間", Key::kTimeVariable, sysvar::FadeTime2},
    {u"ウィンドウ開閉時間", Key::kTimeVariable, sysvar::FadeTime3},
    {u"テキスト速度", Key::kTextSpeed},
    {u"コンフィグ", Key::kConfig},
    {u"共有変数", Key::kSharedVariable},
    {u"ショートカットキー", Key::kShortcutKey},
    {u"セーブ暗号化キーワード", Key::kSaveKeyword},
    {u"セーブファイル空欄", Key::kEmptySlotText},
    {u"セーブサムネイルサイズ", Key::kThumbnailSize},
    {u"セーブフォルダ", Key::kSaveFolder},
};
static_assert(std::size(kKeys) == 64);

// Value -1 takes the line's number.
struct ConfigRow {
  const char16_t* item;
  int variable;
  // Gets the same value as variable, so the current setting and its default start out equal.
  int twin;
  int32_t value;
};

// Items for the same variable exclude each other only by order: the last such line in the file
// decides.
const ConfigRow kConfigItems[] = {
    {u"ウィンドウ", sysvar::WindowMode, sysvar::DefWindowMode, 1},
    {u"フルスクリーン", sysvar::WindowMode, sysvar::DefWindowMode, 0},
    {u"エフェクトON", sysvar::EffectMode, sysvar::DefEffectMode, 1},
    {u"エフェクトOFF", sysvar::EffectMode, sysvar::DefEffectMode, 0},
    // As the message window reads the mode: 2 skips read text, 1 all text.
    {u"既読のみスキップ", sysvar::MesSkipMode, sysvar::DefMesSkipMode, 2},
    {u"全てスキップ", sysvar::MesSkipMode, sysvar::DefMesSkipMode, 1},
    {u"スキップ継続する", sysvar::MesSkipCont, sysvar::DefMesSkipCont, 1},
    {u"スキップ継続しない", sysvar::MesSkipCont, sysvar::DefMesSkipCont, 0},
    {u"既読の自動スキップON", sysvar::MesSkipAuto, sysvar::DefMesSkipAuto, 1},
    {u"既読の自動スキップOFF", sysvar::MesSkipAuto, sysvar::DefMesSkipAuto, 0},
    {u"既読表示ON", sysvar::MesReadView, sysvar::DefMesReadView, 1},
    {u"既読表示OFF", sysvar::MesReadView, sysvar::DefMesReadView, 0},
    {u"速度", sysvar::MesSpeedRate, sysvar::DefMesSpeedRate, -1},
    {u"オート速度", sysvar::AutoSpeed, sysvar::DefAutoSpeed, -1},
    {u"BGM", sysvar::BGMVol, sysvar::DefBGMVol, -1},
    {u"SE", sysvar::SEVol, sysvar::DefSEVol, -1},
    {u"VOICE", sysvar::VoiceVol, sysvar::DefVoiceVol, -1},
};

struct ActionRow {
  const char16_t* action;
  int32_t button;
};

const ActionRow kActions[] = {
    {u"ロード", button::kLoad},
    {u"セーブ", button::kSave},
    {u"コンフィグ", button::kConfig},
    {u"クイックロード", button::kQuickLoad},
    {u"クイックセーブ", button::kQuickSave},
    {u"ログ", button::kLog},
    {u"オート", button::kAuto},
    {u"スキップ", button::kSkip},
    {u"閉じる", button::kClose},
    {u"メニュー1", button::kMenu1},
    {u"メニュー2", button::kMenu2},
    {u"ページアップ", button::kPageUp},
    {u"ページダウン", button::kPageDown},
    {u"メッセージスキップ", button::kMessageSkip},
    {u"スキップモード", button::kSkipMode},
    {u"コマンド1", button::kCommand1 + 0},
    {u"コマンド2", button::kCommand1 + 1},
    {u"コマンド3", button::kCommand1 + 2},
    {u"コマンド4", button::kCommand1 + 3},
    {u"コマンド5", button::kCommand1 + 4},
    {u"コマンド6", button::kCommand1 + 5},
    {u"コマンド7", button::kCommand1 + 6},
    {u"コマンド8", button::kCommand1 + 7},
};

struct KeyName {
  std::string_view name;
  int32_t vk;
};

// Compared as prefixes, first match wins. No name here begins with another, so the order does not
// matter yet; a new name that is the start of a longer one must come after it.
constexpr KeyName kKeyNames[] = {
    {"ENTER", vk::kReturn},  {"SPACE", vk::kSpace},   {"BS", vk::kBack},       {"TAB", vk::kTab},
    {"ESCAPE", vk::kEscape}, {"INSERT", vk::kInsert}, {"DELETE", vk::kDelete}, {"PAGEUP", vk::kPrior},
    {"PAGEDOWN", vk::kNext}, {"END", vk::kEnd},       {"HOME", vk::kHome},     {"UP", vk::kUp},
    {"DOWN", vk::kDown},     {"LEFT", vk::kLeft},     {"RIGHT", vk::kRight},
};

// The CP932 bytes of a table text, converted once.
std::string Bytes(const char16_t* s) { return Utf16ToCp932(s); }

// Keeps the order of the rows, so an index found in the result is also the index of the row. The
// member pointer lets the three tables share this although their text fields have different names.
template <typename Row, size_t N>
std::vector<std::string> ByteNames(const Row (&rows)[N], const char16_t* Row::*field) {
  std::vector<std::string> out;
  out.reserve(N);
  for (const auto& r : rows) out.push_back(Bytes(r.*field));
  return out;
}

// Converted on the first call and kept until the program ends; the initialisation of a local
// static runs once even when threads race for it.
const std::vector<std::string>& KeyBytes() {
  static const auto v = ByteNames(kKeys, &KeyRow::name);
  return v;
}
const std::vector<std::string>& ConfigBytes() {
  static const auto v = ByteNames(kConfigItems, &ConfigRow::item);
  return v;
}
const std::vector<std::string>& ActionBytes() {
  static const auto v = ByteNames(kActions, &ActionRow::action);
  return v;
}

bool Is(std::string_view field, const char16_t* text) { return field == Bytes(text); }

int32_t Decimal(std::string_view s) { return ParseInt32(s, 10); }
// The text is hexadecimal without alpha, which is forced to full: FF8000 gives 0xFFFF8000.
uint32_t Colour(std::string_view s) { return uint32_t(ParseInt32(s, 16)) | 0xFF000000u; }
// Both bounds are allowed. A value outside them is replaced by the fallback, not clamped: a
// backlog of 0 becomes 100, not 1.
int32_t InRange(int32_t v, int32_t lo, int32_t hi, int32_t fallback) {
  return (v >= lo && v <= hi) ? v : fallback;
}

int32_t Effect(std::string_view s) {
  if (Is(s, u"影")) return 1;
  if (Is(s, u"ふち")) return 2;
  return 0;
}

// Text other than the two words gives 1, the same value the constructor sets.
int32_t Placement(std::string_view s) {
  if (Is(s, u"左")) return 0;
  if (Is(s, u"右")) return 2;
  return 1;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A save folder (as stored: empty, or ending with one backslash) is taken
// only when the path layer will map it: a place beneath the game folder,
// with no empty, ".", ".." or ':' components and no link leading out.
bool IsAcceptableSaveFolder(std::u16string_view folder) {
  if (folder.empty()) return true;  // the game folder itself
  // The closing backslash would count as an empty last component, so "save\" is checked as "save".
  // The empty folder has to return before this, as there would be nothing to remove.
  folder.remove_suffix(1);
  return StaysBeneath(GameFolder(), folder);
}

// Splits one line into at most four fields.
std::array<std::string_view, 4> SplitFields(std::string_view line, int* count) {
  // Fields are views into the line and last only as long as its buffer; those not reached stay
  // empty. A,"b,c"x,d gives A, then b,c, then d with a count of 3. A quoted field may hold commas
  // but no quote, as there is no escape. Text after a fourth field is ignored.
  std::array<std::string_view, 4> f{};
  int n = 0;
  size_t i = 0;
  while (n < 4) {
    // After a trailing comma i equals the line's length, hence the bound check. The other branch
    // then adds one empty field, so "A," counts as two.
    if (i < line.size() && line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) {
        // A quote that is never closed takes the rest of the line, commas included.
        f[size_t(n++)] = line.substr(i + 1);
        break;
      }
      f[size_t(n++)] = line.substr(i + 1, close - i - 1);
      // Anything between the closing quote and the comma is dropped.
      size_t comma = line.find(',', close + 1);
      if (comma == std::string_view::npos) break;
      i = comma + 1;
    } else {
      size_t comma = line.find(',', i);
      if (comma == std::string_view::npos) {
        f[size_t(n++)] = line.substr(i);
        break;
      }
      f[size_t(n++)] = line.substr(i, comma - i);
      i = comma + 1;
    }
  }
  *count = n;
  return f;
}

}  // namespace

CSystemSetting::CSystemSetting()
    : fontFace(u"ＭＳ ゴシック"),
      screenWidth(kDefaultWidth),
      screenHeight(kDefaultHeight),
      fontSizes(kDefaultFontSizes),
      lineSpacings(kDefaultLineSpacings),
      namePlacement(1),
      backlogSize(kDefaultBacklog),
      backlogNamePlacement(1),
      layerCount(kDefaultLayers),
      waitCancel(0),
      debugWindow(0),
      rightClickClose(0),
      saveFolder(u"save\\"),
      emptySlotText(u"-- No Data --"),
      thumbnailWidth(kDefaultThumbnail),
      thumbnailHeight(kDefaultThumbnail) {
  for (size_t i = 0; i < textStyles.size(); ++i) textStyles[i] = kDefaultStyles[i];
  // The keyword is held as bytes, the form in which a line of the settings file supplies it too.
  for (char16_t c : BuiltInSaveKeyword()) saveKeyword.push_back(char(c));
  // The length is stored apart from the text, so whatever changes the keyword must update both.
  saveKeywordLength = int32_t(saveKeyword.size());
}

void CSystemSetting::FreeStrings() {
  title.clear();
  emptySlotText.clear();
  saveKeyword.clear();
  saveKeywordLength = 0;
  // Leaves these two without a value, which is not the same as the empty text that a line with an
  // empty value stores.
  kinsokuStart.reset();
  kinsokuEnd.reset();
}

int CSystemSetting::Load() {
  // Set before anything can fail, so a folder from an earlier load does not survive a failed one
  // or a file that names none. The other fields change only once the whole file has been read.
  saveFolder = u"save\\";
  std::vector<char> text;
  {
    CFileRead r;
    if (!r.Open(CFileID(u"system", u"setting.csv"))) return setting::kCannotOpen;
    const uint32_t size = r.GetSize();
    if (size == 0) return setting::kEmpty;
    try {
      // One byte more for the closing zero, which is not counted in the size given to Apply.
      // Widening first keeps the addition from wrapping in 32 bits.
      text.resize(size_t(size) + 1);
    } catch (const std::bad_alloc&) {
      return setting::kNoMemory;
    }
    // A file that cannot be read to its end is refused as a whole, so no settings from a truncated
    // text are applied.
    if (r.Read(text.data(), size) != size) return setting::kShortRead;
    text[size] = 0;
  }
  Apply(text.data(), text.size() - 1);
  return setting::kOk;
}

void CSystemSetting::Apply(const char* data, size_t size) {
  const std::string_view all(data, size);
  const auto& keys = KeyBytes();
  size_t pos = 0;
  while (pos < all.size()) {
    // Either character ends a line; CR LF yields an empty line between them, which is skipped
    // below. Splitting the raw bytes cannot cut a character in two, because the second byte of a
    // CP932 pair is never a line break, comma or quote.
    size_t eol = all.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = all.size();
    const std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;

    int n = 0;
    const auto f = SplitFields(line, &n);
    const std::string_view v1 = f[1], v2 = f[2], v3 = f[3];
    size_t k = 0;
    while (k < keys.size() && keys[k] != f[0]) ++k;
    // An unknown name is passed over without an error, and the lines after it still count.
    if (k == keys.size()) continue;
    const KeyRow& row = kKeys[k];

    switch (row.key) {
      case Key::kTitle:
        title = AnsiToWide(v1);
        break;
      case Key::kScreenSize:
        // The two sides are checked apart: a width of 0 with a height of 720 gives 1920 by 720.
        screenWidth = InRange(Decimal(v1), 1, kMaxScreenSide, kDefaultWidth);
        screenHeight = InRange(Decimal(v2), 1, kMaxScreenSide, kDefaultHeight);
        break;
      case Key::kFontFace:
        fontFace = AnsiToWide(v1);
        break;
      case Key::kFontSize:
        fontSizes[size_t(row.arg)] =
            InRange(Decimal(v1), 1, kMaxFontSize, kDefaultFontSizes[size_t(row.arg)]);
        break;
      case Key::kLineSpacing:
        lineSpacings[size_t(row.arg)] = Decimal(v1);
        break;
      case Key::kEffect:
        // Covers the styles from arg to arg2, which relies on their constants being consecutive:
        // one line sets story text and read text together, while the name row has the same style
        // at both ends.
        for (int s = row.arg; s <= row.arg2; ++s) textStyles[size_t(s)].effect = Effect(v1);
        break;
      case Key::kColor:
        textStyles[size_t(row.arg)].color = Colour(v1);
        break;
      case Key::kEffectColor:
        textStyles[size_t(row.arg)].effectColor = Colour(v1);
        break;
      case Key::kNamePlacement:
        namePlacement = Placement(v1);
        break;
      case Key::kLogNamePlacement:
        backlogNamePlacement = Placement(v1);
        break;
      case Key::kBacklogSize:
        backlogSize = InRange(Decimal(v1), 1, kMaxBacklogSize, kDefaultBacklog);
        break;
      case Key::kLayerCount:
        layerCount = InRange(Decimal(v1), 1, kMaxLayerCount, kDefaultLayers);
        break;
      case Key::kKinsokuStart:
        kinsokuStart = AnsiToWide(v1);
        break;
      case Key::kKinsokuEnd:
        kinsokuEnd = AnsiToWide(v1);
        break;
      case Key::kWaitCancel:
        waitCancel = Is(v1, u"あり") ? 1 : 0;
        break;
      case Key::kRightClickClose:
        // Unlike the flags around it, this one is only switched on here; another value leaves it
        // as it was.
        if (Is(v1, u"あり")) rightClickClose = 1;
        break;
      case Key::kDebugWindow:
        debugWindow = v1 == "ON" ? 1 : 0;
        break;
      case Key::kFileVariable:
        SetFileSystemVariable(v1, row.arg);
        break;
      case Key::kTimeVariable:
        SetTimeSystemVariable(v1, row.arg);
        break;
      case Key::kTextSpeed:
        // The current speed and its default take the same value, as the config items do with their
        // twins.
        SetTimeSystemVariable(v1, sysvar::MesSpeed);
        SetTimeSystemVariable(v1, sysvar::DefMesSpeed);
        break;
      case Key::kConfig:
        ApplyConfigItem(v1, v2);
        break;
      case Key::kSharedVariable:
        // The first argument is true unless the third value is exactly this text, so a line with
        // only a name and a number passes true.
        if (!v1.empty()) DeclareSharedVariable(!Is(v3, u"セーブしない"), AnsiToWide(v1), Decimal(v2));
        break;
      case Key::kShortcutKey:
        // Both the action and the key must be on the line; the callee also refuses them when
        // empty.
        if (n >= 3) ParseShortcutKey(v1, v2);
        break;
      case Key::kSaveKeyword:
        // Taken as raw bytes without conversion, so the length counts bytes, not characters.
        saveKeyword.assign(v1);
        saveKeywordLength = int32_t(saveKeyword.size());
        break;
      case Key::kEmptySlotText:
        emptySlotText = AnsiToWide(v1);
        break;
      case Key::kThumbnailSize:
        // A side out of range becomes 0 and is then worked out from the screen below, like one
        // never given.
        thumbnailWidth = InRange(Decimal(v1), 1, kMaxThumbnailSide, kDefaultThumbnail);
        thumbnailHeight = InRange(Decimal(v2), 1, kMaxThumbnailSide, kDefaultThumbnail);
        break;
      case Key::kSaveFolder: {
        std::u16string folder = AnsiToWide(v1);
        // Tested after the conversion, because in CP932 the second byte of a character can equal a
        // backslash. "data" becomes "data\", and an empty value stays empty and means the game
        // folder. A refused folder leaves the one set before.
        if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
        if (IsAcceptableSaveFolder(folder)) saveFolder = std::move(folder);
        break;
      }
    }
  }
  // At least one pixel, so that a tiny screen still has a thumbnail.
  if (thumbnailWidth == 0) thumbnailWidth = std::max(1, screenWidth / 10);
  if (thumbnailHeight == 0) thumbnailHeight = std::max(1, screenHeight / 10);
}

std::u16string AnsiToWide(std::string_view text) { return Cp932ToUtf16(text); }

void SetTimeSystemVariable(std::string_view text, int index) {
  SetSystemVariable(index, SixtiethsToMs(Decimal(text)), true);
}

void SetFileSystemVariable(std::string_view text, int index) {
  std::string path(text);
  // A script is identified by its compiled name, so "a.adv" is stored as "a.adb"; the length test
  // leaves a bare ".adv" alone. Comparing bytes works here because a dot is never the second byte
  // of a CP932 pair.
  if (path.size() > 4 && AsciiEqualNoCase(std::string_view(path).substr(path.size() - 4), ".adv"))
    path.back() = 'b';
  CFileID id(AnsiToWide(path));
  // A name too long to be saved is refused like other values out of range.
  if (id.Serializable()) g_SystemVariables.StoreFile(index, id);
}

void ApplyConfigItem(std::string_view item, std::string_view number) {
  const auto& items = ConfigBytes();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] != item) continue;
    const ConfigRow& row = kConfigItems[i];
    // A negative value in the row marks an item whose number comes from the line: BGM with 80
    // stores 80 in both variables, while the on and off items ignore the number.
    const int32_t v = row.value < 0 ? Decimal(number) : row.value;
    SetSystemVariable(row.variable, v, true);
    SetSystemVariable(row.twin, v, true);
  }
}

// Finds the action's button and the key's code, then binds them; an unknown action or key changes
// nothing. "shift+f5" sets shift, leaves "f5", matches no key name and ends as kF1 + 4.
void ParseShortcutKey(std::string_view action, std::string_view key) {
  if (action.empty() || key.empty()) return;
  const auto& actions = ActionBytes();
  size_t a = 0;
  while (a < actions.size() && actions[a] != action) ++a;
  if (a == actions.size()) return;

  bool shift = false;
  if (key.size() >= 6 && AsciiEqualNoCase(key.substr(0, 6), "SHIFT+")) {
    shift = true;
    key.remove_prefix(6);
    // "SHIFT+" alone names no key; returning here also keeps the later looks at key[0] within the
    // text.
    if (key.empty()) return;
  }
  int32_t code = vk::kUnbound;
  // Key names go before single letters, or ENTER would be bound as E. Only the start has to match,
  // so text after the name is ignored.
  for (const auto& k : kKeyNames) {
    if (key.size() >= k.name.size() && AsciiEqualNoCase(key.substr(0, k.name.size()), k.name)) {
      code = k.vk;
      break;
    }
  }
  if (code == vk::kUnbound) {
    // The digit tells a function key from the letter: a lone F falls through to the letter case,
    // while F25 is refused and not bound as F.
    if ((key[0] == 'F' || key[0] == 'f') && key.size() > 1 && IsAsciiDigit(key[1])) {
      const int32_t n = ParseInt32(key.substr(1), 10);
      if (n < 1 || n > 24) return;  // only F1 to F24 exist
      code = vk::kF1 - 1 + n;
    } else if (IsAsciiDigit(key[0])) {
      // The virtual-key codes of digits and letters equal their ASCII codes, with letters in upper
      // case, so 'a' (97) becomes 65 below. Only the first character counts.
      code = key[0];
    } else if (IsAsciiLetter(key[0])) {
      code = (key[0] >= 'a') ? key[0] - 32 : key[0];
    } else {
      return;
    }
  }
  BindKey(kActions[a].button, code, shift);
}

}  // namespace tovrik
