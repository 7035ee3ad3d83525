// The backlog: the store of the latest lines of story text (g_MesLog), and
// the log screen (g_MesLogLayer) that lists them, scrolls through them and
// replays their voices.
//
// The store is a ring of "メッセージログ数" entries. The message window
// commits a line at its end of message; the voice command names the voice
// of the next entry. The script thread writes it; the log screen reads it
// on the game thread while the story waits under the log's script. A small
// mutex covers each call, so the save system's thread may read the pending
// voice too.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fs/file_id.h"
#include "screens/scn_layer.h"

namespace tovrik {

struct MesLogEntry {
  std::optional<std::u16string> name;
  std::optional<std::u16string> text;  // compiled message text, codes kept
  std::optional<CFileID> voice;
};

class MesLogStore {
 public:
  // Prepares capacity empty slots (none for 0 or less: nothing is kept).
  void Init(int32_t capacity);
  // Frees every entry, the slots and the pending name and voice.
  void Free();
  // MLCLEAR: every entry and both pending values gone; the slots stay.
  void Clear();

  void SetPendingName(std::optional<std::u16string_view> name);
  void SetPendingVoice(const CFileID* voice);
  std::optional<CFileID> PendingVoice() const;
  // Commits a line: the pending name and voice, and length units of text.
  // Nothing without a name, a voice or text.
  void Add(int32_t length, const char16_t* text);

  int32_t Count() const;
  int32_t Capacity() const;
  // The entry of that age (0 newest); none outside the entries held.
  std::optional<MesLogEntry> Entry(int32_t age) const;

 private:
  mutable std::mutex mutex_;
  std::vector<MesLogEntry> entries_;
  int32_t count_ = 0;
  int32_t writeIndex_ = 0;
  std::optional<std::u16string> pendingName_;
  std::optional<CFileID> pendingVoice_;
};

extern MesLogStore g_MesLog;

// The store's entries for the commands and the sound hooks.
void SetMesLogName(std::optional<std::u16string_view> name);
void SetMesLogVoiceFile(const CFileID& voice);
void AddMesLogEntry(int32_t length, const char16_t* text);
void ClearMesLog();
void FreeMesLog();

// The voice channel, which screens do not reach: the shell connects it.
// Without one, no voice plays and none is ever playing.
class IVoicePort {
 public:
  virtual ~IVoicePort() = default;
  // SoundChannelState of the voice channel.
  virtual int32_t VoiceState() = 0;
  // A playing voice (not one already fading out) fades to silence over ms.
  virtual void FadeOutVoice(int32_t ms) = 0;
  // Stops the voice at once, then plays the file once at volume 100.
  virtual void ReplayVoice(const CFileID& file) = 0;
};
void SetVoicePort(IVoicePort* port);
IVoicePort* GetVoicePort();

// The name drawn into a text control's texture in style 4 with font 2,
// placed left (0), right (2) or centred (anything else); cleared first.
class CTextControl;
void DrawSpeakerName(CTextControl& control, const char16_t* name, int32_t placement);

class CMesLogLayer : public CSCNLayer {
 public:
  explicit CMesLogLayer(const ScnEnvironment& env = {}, MesLogStore& store = g_MesLog);

  // After the log's layout is loaded: lists the entries, fades in over
  // FadeTime3; key ends when the log has closed.
  bool Open(uint32_t key);

  void Reset() override;
  int Input(uint32_t elapsed, bool paused) override;
  void Update(uint32_t elapsed, bool paused) override;
  void OnControlActivated(CControl* control) override;
  std::span<const ControlTypeEntry> ControlTypeTable() const override;

  MesLogStore& Store() const { return store_; }

  // Inspection.
  int32_t SelectedAge() const { return selectedAge_; }
  int32_t OffsetAge() const { return offsetAge_; }
  int32_t VisibleRows() const { return visibleRows_; }
  int32_t Rows() const { return rows_; }
  CControl* RowControl(int32_t kind, int32_t slot) const;
  CControl* ScrollBar() const { return scrollBar_; }

  // Row kinds of RowControl.
  static constexpr int32_t kHighlight = 0, kName = 1, kText = 2, kVoiceMark = 3, kBackground = 4;

 private:
  void RefreshRows();
  void Select(int32_t age);
  void MarkSelection();
  void Replay(int32_t age);
  void Close();
  void ResetRows();

  MesLogStore& store_;
  int32_t selectedAge_ = -1;
  int32_t offsetAge_ = -1;
  int32_t visibleRows_ = 0;
  int32_t rows_ = 0;
  CControl* scrollBar_ = nullptr;
  std::vector<CControl*> rowControls_[5];
  int32_t pendingReplayAge_ = -1;
  uint32_t closeKey_ = 0;
  bool voiceStarted_ = false;
  bool rightLatch_ = false;
  int32_t blinkTimer_ = 0;
};

extern CMesLogLayer g_MesLogLayer;

}  // namespace tovrik
