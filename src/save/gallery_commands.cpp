/*
 * Connects script opcodes to the three galleries. Each handler reads its operands in the order
 * they were compiled, asks a gallery for counts, names or unlock state, and then stores the answer
 * through the reader, fills a screen control, shows a picture, starts a scenario or plays a track.
 * The galleries check the indexes, so one outside a list leads to a zero, a blank or no action.
 * Handlers return true to let the script go on, and only a successful scene start returns false.
 */
#include "save/gallery_commands.h"

#include <optional>
#include <string>

#include "media/sound_channel.h"
#include "platform/bytes.h"
#include "render/game_layer.h"
#include "render/layer.h"
#include "save/gallery.h"
#include "screens/screen_commands.h"
#include "script/opcodes.h"
#include "script/scenario_image.h"
#include "script/scenario_vm.h"

namespace tovrik {
namespace {

constexpr uint16_t kFlipFlag = 1, kTileFlag = 2;  // ALBUMMF_IMG's FLIP_X and LOOP
constexpr uint16_t kLoopFlag = 1, kWaitFlag = 2;  // MUSICMF_PLAY's
constexpr uint16_t kLabelFollows = 0x8000;

// The blank operand: a lone 0 for the default, else a file. It is the
// command's last operand.
CFileID Blank(OperandReader& r, const char16_t* fallback) {
  // Looks at the operand without consuming it, and needs two bytes left before it may read them. A
  // 0 found here stays unread, which is harmless only because no operand follows.
  const uint8_t* p = r.Position();
  if (r.End() - p >= 2 && LoadU16(p) == 0) return CFileID(fallback);
  return r.File();
}

bool AlbumGetCount(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  // Each operand gets a statement of its own because reading advances the reader, and C++ does not
  // fix the order in which function arguments are evaluated.
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  // The unlocked count goes to the first result operand and the total to the second, an order the
  // compiled script depends on.
  r.Store(g_CGMemorial.CountSeenCGImages(category, entry));
  r.Store(g_CGMemorial.CountCGImages(category, entry));
  return true;
}

bool AlbumGetLineCount(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  // A negative category counts the entries of the whole album.
  r.Store(int32_t(g_CGMemorial.Category(category).size()));
  return true;
}

bool AlbumThumbnail(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  const int32_t slot = r.Value();
  const CFileID blank = Blank(r, u"\\system\\album\\al_blank.png");
  // With no such screen layer the operands are still read, but nothing is drawn.
  if (layer) ShowCGThumbnail(*layer, category, entry, slot, blank);
  return true;
}

bool AlbumCheck(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  const int32_t image = r.Value();
  r.Store(g_CGMemorial.IsCGImageSeen(category, entry, image) ? 1 : 0);
  return true;
}

// Loaded at once onto the bottom picture layer; the transition compiled
// after it brings it in.
bool AlbumImage(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  const int32_t image = r.Value();
  const int32_t x = r.Value();
  const int32_t y = r.Value();
  const int32_t zoom = r.Value();
  const uint16_t flags = r.U16();
  // The name is found whether or not the image is unlocked; AlbumCheck is the command that tells a
  // script which it is.
  const std::u16string* name = g_CGMemorial.GetCGImageName(category, entry, image);
  CGameLayer* layer = FindPictureLayer(g_Layers, 0);
  if (name && layer) layer->LoadPicture(CFileID(*name), x, y, zoom, flags & kFlipFlag, flags & kTileFlag);
  return true;
}

bool SceneGetCount(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  r.Store(g_SceneMemorial.CountSeenScenes(category));
  r.Store(int32_t(g_SceneMemorial.Category(category).size()));
  return true;
}

bool SceneThumbnail(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  const int32_t slot = r.Value();
  const CFileID blank = Blank(r, u"\\system\\flashback\\fl_blank.png");
  if (layer) ShowSceneThumbnail(*layer, category, entry, slot, blank);
  return true;
}

bool SceneCheck(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  r.Store(g_SceneMemorial.IsSceneSeen(category, entry) ? 1 : 0);
  return true;
}

// A script that cannot be loaded showed its box; the gallery goes on with
// its next command at the depth it had.
bool SceneStart(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t category = r.Value();
  const int32_t entry = r.Value();
  const uint16_t mode = r.U16();
  std::optional<std::u16string> label;
  // The top bit only says that a label string follows, and is masked off before the mode is passed
  // on: 0x8002 reads a label and hands over mode 2.
  if (mode & kLabelFollows) label = r.String();
  const SceneEntry* scene = g_SceneMemorial.At(category, entry);
  // With no scene to start, the script simply goes on.
  if (!scene || scene->scenario.empty()) return true;
  // The result is inverted: a scenario that was loaded gives false, so the handler does not ask to
  // go on in the gallery's script.
  return !vm.GotoScenarioFile(false, CFileID(scene->scenario), mode & 0x7FFF, label);
}

bool MusicGetCount(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  r.Store(g_BGMMemorial.CountHeardMusic());
  r.Store(g_BGMMemorial.EntryCount());
  return true;
}

bool MusicThumbnail(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t track = r.Value();
  const int32_t slot = r.Value();
  const CFileID blank = Blank(r, u"\\system\\music\\mu_blank.png");
  if (layer) ShowMusicSlot(*layer, track, slot, blank);
  return true;
}

bool MusicTitle(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  CSCNLayer* layer = ScreenLayerByNumber(r.Value());
  const int32_t track = r.Value();
  if (layer) ShowMusicImage(*layer, track);
  return true;
}

bool MusicCheck(CScenarioVM&, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  // The track operand is read while the argument is evaluated, so before Store takes the result
  // operand after it.
  r.Store(g_BGMMemorial.TestBit(r.Value()) ? 1 : 0);
  return true;
}

// Played straight on the channel: the music room does not unlock what it
// plays.
bool MusicPlay(CScenarioVM& vm, const uint8_t* p, const uint8_t* end) {
  OperandReader r(p, end);
  const int32_t track = r.Value();
  const uint16_t flags = r.U16();
  const int32_t volume = r.U16();
  const int32_t time = r.TimeMs();
  const MusicEntry* e = g_BGMMemorial.Track(track);
  // Leaving before BeginWait matters: a wait begun for a track that never plays would have nothing
  // to end it.
  if (!e || e->file.empty()) return true;
  g_BGM.Open(CFileID(e->file));
  // The key ties the script's wait to this playback and so must exist before Play. Flags 2 pass a
  // fresh key, flags 1 loop with key 0, which stands for no wait.
  const uint32_t key = flags & kWaitFlag ? vm.BeginWait() : 0;
  g_BGM.Play(flags & kLoopFlag, time, volume, key);
  return true;
}

// Registering and unregistering both use this one table, so a handler added here is also removed
// again.
const OpcodeRow kRows[] = {
    {op::kAlbumGetCount, AlbumGetCount},
    {op::kAlbumGetLineC, AlbumGetLineCount},
    {op::kAlbumThumbCtrl, AlbumThumbnail},
    {op::kAlbumCheck, AlbumCheck},
    {op::kAlbumImg, AlbumImage},
    {op::kFbGetCount, SceneGetCount},
    {op::kFbThumbCtrl, SceneThumbnail},
    {op::kFbCheck, SceneCheck},
    {op::kFbStart, SceneStart},
    {op::kMusicGetCount, MusicGetCount},
    {op::kMusicThumbCtrl, MusicThumbnail},
    {op::kMusicTitleCtrl, MusicTitle},
    {op::kMusicCheck, MusicCheck},
    {op::kMusicPlay, MusicPlay},
};

}  // namespace

void RegisterGalleryCommands() { RegisterOpcodeHandlers(kRows); }

void UnregisterGalleryCommands() { UnregisterOpcodeHandlers(kRows); }

}  // namespace tovrik
