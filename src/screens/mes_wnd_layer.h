// The story's message window: a layout screen chosen by a window style
// ("system\window\window.scn" for style 0, "window1.scn" to "window9.scn"),
// with the speaker's name, two faces, a text area that types the message
// out, a click cursor and window buttons. It runs the reading modes
// (MesSkipMode: 0 normal, 1 skip all, 2 skip read text, 3 auto), commits
// each finished line to the backlog and can be hidden by the player.
//
// The message commands drive it on the script thread; each line resumes
// the script three times: once typed out (the typing key), once the player
// or auto or skip advances (the click key), and one frame after the end of
// message (the clear key). A fade of the window has its own key. Keys are
// ended only once the layer's mutex is let go.
//
// Locks: the layer's mutex, then the voice channel or a picture layer (the
// voice fade, the lip-sync); never the reverse.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fs/file_id.h"
#include "screens/mes_text_box.h"
#include "screens/scn_layer.h"
#include "script/script_targets.h"

namespace tovrik {

class CMesLogLayer;
class CSelectLayer;
class CTextControl;

// What the window asks of the shell: calling system scripts as the hot keys
// do (pause, call, un-pause, device check) and the full-screen switch.
class IWindowShellPort {
 public:
  virtual ~IWindowShellPort() = default;
  // A script already current is not called again; a failed load leads to
  // the close request.
  virtual void CallSystemScript(const CFileID& file, std::optional<std::u16string> label) = 0;
  virtual void SwitchWindowMode(bool fullScreen) = 0;
};
void SetWindowShellPort(IWindowShellPort* port);

// The parsed save block of the window, checked before anything is applied.
struct MesWndRecord {
  int32_t style = 0;
  std::u16string name;
  CFileID faces[2];
  int32_t lipSyncLayer = -1, lipSyncId = -1;
  int32_t state = 0;
  uint32_t key = 0;
  int32_t fadeDuration = 0, fadeElapsed = 0;
  int32_t charTimer = 0, advanceTimer = -1, depth = 0;
  uint32_t flags = 0;
  int32_t clearCountdown = 0;
  uint32_t clearKey = 0;
  std::optional<CFileID> voice;
  const uint8_t* textBlock = nullptr;
  size_t textBlockSize = 0;
};
// False for a block that does not hold a whole, sane record.
bool ParseMesWndBlock(const uint8_t* data, size_t size, MesWndRecord& r);

class CMesWndLayer : public CSCNLayer, public IMessageTarget {
 public:
  // The log screen and the choices it works with (null: the globals).
  explicit CMesWndLayer(const ScnEnvironment& env = {}, CMesLogLayer* log = nullptr, CSelectLayer* choices = nullptr);
  ~CMesWndLayer() override;

  bool Create() override;
  void Destroy() override;
  void Reset() override;
  int Input(uint32_t elapsed, bool paused) override;
  void Update(uint32_t elapsed, bool paused) override;
  bool NeedsRedraw() override;
  void Draw() override;
  uint32_t GetStateSize() override;
  uint32_t SaveState(ByteWriter& out) override;
  void LoadState(ByteReader& in) override;
  // True when the block would be restored (or holds nothing).
  static bool CheckBlock(const uint8_t* data, size_t size);
  bool CheckState(const uint8_t* data, size_t size) const override { return CheckBlock(data, size); }
  void OnControlActivated(CControl* control) override;
  std::span<const ControlTypeEntry> ControlTypeTable() const override;

  // WINDOW: 0, or the layout reader's code (the window is then empty).
  int32_t SetWindow(int32_t style, bool show, bool fade, const std::u16string* name, int32_t lipSyncLayer,
                    int32_t lipSyncId, const CFileID* face1, const CFileID* face2, uint32_t fadeKey);
  // Story text (readMode 0 unread, 1 read before, -1 not story text).
  bool SetText(int32_t readMode, uint32_t key, std::u16string_view text, int32_t depth) override;
  bool CurrentTextRead() const override { return alreadyRead_.load(); }
  // KEYWAIT: false without a window.
  bool WaitClick(bool showCursor, bool waitEvenIfEmpty, int32_t depth, uint32_t key);
  // CLEAR: the line goes to the backlog; key ends once the text is cleared.
  void EndMessage(uint32_t key);
  void ApplyWindowAlpha();
  bool HideByUser();
  // A skip key is held or the mode shows the text at once.
  bool IsFastForward();

  // Inspection.
  int32_t Style() const { return style_; }
  bool WaitingForClick() const { return waitingForClick_; }
  bool HiddenByUser() const { return hiddenByUser_; }
  int32_t PendingSkipMode() const { return pendingSkipMode_; }
  int32_t AdvanceTimer() const { return advanceTimer_; }
  const CMesTextBox& TextBox() const { return textBox_; }
  CTextControl* TextControl() const;
  const CFileID& Face(int i) const { return faces_[i & 1]; }
  const std::u16string& SpeakerName() const { return speakerName_; }
  // The speaker name and the text without inline codes, as a save's slot
  // header keeps them; under the mutex (a save job asks).
  void CopySlotTexts(std::u16string& name, std::u16string& text);

 private:
  int32_t LoadStyle(int32_t style);
  void ResetWindow();
  void Advance();
  int32_t AdvanceWait() const;
  bool FastForwardLocked();
  void StartLipSync(int32_t layer, int32_t id);
  void StopLipSync();
  void Unhide();
  void OpenLog();
  void CallLater(const char16_t* file, const char16_t* label = nullptr);
  int InputLocked(uint32_t elapsed, bool paused);
  bool LogActive();
  CMesLogLayer& Log() const;
  CSelectLayer& Choices() const;
  void ApplyRecord(const MesWndRecord& r);
  void ForgetStateControls();

  CMesLogLayer* log_;
  CSelectLayer* choices_;
  int32_t style_ = -1;
  std::unique_ptr<CControl> cursorControl_;
  std::unique_ptr<CControl> textControl_;
  // Controls of the layout the frame loop keeps in step (none when absent).
  CControl* fullScreenToggle_ = nullptr;
  std::array<CControl*, 4> indicators_{};
  bool hiddenByUser_ = false;
  bool needsRedraw_ = false;
  bool hideRequested_ = false;
  bool pressLatch_ = false;
  int32_t pendingSkipMode_ = -1;
  int32_t modeTimer_ = 0;
  bool waitingForClick_ = false;
  bool clickCursorShown_ = false;
  std::u16string speakerName_;
  CFileID faces_[2];
  CMesTextBox textBox_;
  int32_t charTimer_ = 0;
  bool showAtOnce_ = false;
  std::atomic<bool> alreadyRead_{false};
  int32_t advanceTimer_ = -1;
  int32_t clearCountdown_ = 0;
  uint32_t clearKey_ = 0;
  uint32_t typingKey_ = 0;
  uint32_t clickKey_ = 0;
  int32_t lipSyncLayer_ = -1;
  int32_t lipSyncId_ = -1;
  std::optional<CFileID> voiceSnapshot_;
  // A system script or mode switch asked for under the mutex, run after it.
  struct Call {
    std::optional<CFileID> file;
    std::optional<std::u16string> label;
    std::optional<bool> fullScreen;
  };
  std::optional<Call> call_;
};

extern CMesWndLayer g_MesWndLayer;

}  // namespace tovrik
