// Opcodes of compiled scripts, and the table that maps an opcode to its
// handler. Opcodes whose subsystem registers no handler only advance the
// position; so do unknown opcodes and the generic record.
#pragma once

#include <cstdint>
#include <span>

namespace tovrik {

namespace op {
inline constexpr uint16_t kExitApp = 0x0001;
inline constexpr uint16_t kExit = 0x0002;
inline constexpr uint16_t kExitScript = 0x0003;
inline constexpr uint16_t kScriptFile = 0x0005;
inline constexpr uint16_t kScriptVar = 0x0006;
inline constexpr uint16_t kJump = 0x0007;
inline constexpr uint16_t kIf = 0x0008;
inline constexpr uint16_t kWait = 0x0009;
inline constexpr uint16_t kChoiceBegin = 0x0010;
inline constexpr uint16_t kChoice = 0x0011;
inline constexpr uint16_t kChoiceEnd = 0x0012;
inline constexpr uint16_t kSelEnd = 0x0013;

inline constexpr uint16_t kCtrlInit = 0x0100;
inline constexpr uint16_t kCtrlEnd = 0x0101;
inline constexpr uint16_t kCtrlJmp = 0x0102;
inline constexpr uint16_t kCtrlOnCsr = 0x0103;
inline constexpr uint16_t kCtrlText = 0x0104;
inline constexpr uint16_t kCtrlSet = 0x0105;
inline constexpr uint16_t kCtrlGet = 0x0106;
inline constexpr uint16_t kCtrlEnable = 0x0107;
inline constexpr uint16_t kCtrlActive = 0x0108;
inline constexpr uint16_t kCtrlSrcPos = 0x0109;
inline constexpr uint16_t kCtrlPos = 0x010A;
inline constexpr uint16_t kGetCtrlIndex = 0x010B;
inline constexpr uint16_t kGetActiveCtrl = 0x010C;
inline constexpr uint16_t kCtrlFade = 0x010D;
inline constexpr uint16_t kCtrlExec = 0x010E;
inline constexpr uint16_t kCtrlMusicTime = 0x010F;
inline constexpr uint16_t kCtrlScrlParam = 0x0110;
inline constexpr uint16_t kMesLog = 0x0120;
inline constexpr uint16_t kMlClear = 0x0121;

inline constexpr uint16_t kExp = 0x0200;
inline constexpr uint16_t kValClear = 0x0201;
inline constexpr uint16_t kSysVSet = 0x0202;
inline constexpr uint16_t kSysVGet = 0x0203;

inline constexpr uint16_t kImgRead = 0x0300;
inline constexpr uint16_t kImgTransition = 0x0301;
inline constexpr uint16_t kScroll = 0x0302;
inline constexpr uint16_t kScreenFade = 0x0303;
inline constexpr uint16_t kScreenShake = 0x0304;
inline constexpr uint16_t kScreenEffect = 0x0305;
inline constexpr uint16_t kColorMap = 0x0306;

// Sound channel groups: base + 0 open, + 2 play, + 3 volume, + 4 stop,
// + 5 get volume.
inline constexpr uint16_t kSoundBgm = 0x0400;
inline constexpr uint16_t kSoundVoice = 0x0410;
inline constexpr uint16_t kSoundEffect = 0x0420;
inline constexpr uint16_t kSoundSetting = 0x0430;
inline constexpr uint16_t kSoundOpen = 0;
inline constexpr uint16_t kSoundPlay = 2;
inline constexpr uint16_t kSoundVolume = 3;
inline constexpr uint16_t kSoundStop = 4;
inline constexpr uint16_t kSoundGetVolume = 5;
inline constexpr uint16_t kSysSe = 0x0440;

inline constexpr uint16_t kMovie = 0x0500;
inline constexpr uint16_t kMovieLoop = 0x0501;
inline constexpr uint16_t kMovieEndWait = 0x0502;
inline constexpr uint16_t kMovStop = 0x0503;
inline constexpr uint16_t kMovSetVol = 0x0504;
inline constexpr uint16_t kMovGetVol = 0x0505;

inline constexpr uint16_t kWindow = 0x0600;
inline constexpr uint16_t kMessage = 0x0601;
inline constexpr uint16_t kKeyWait = 0x0602;
inline constexpr uint16_t kClear = 0x0603;

inline constexpr uint16_t kLoadCom = 0x0700;
inline constexpr uint16_t kSaveCom = 0x0701;
inline constexpr uint16_t kLoad = 0x0702;
inline constexpr uint16_t kSave = 0x0703;
inline constexpr uint16_t kQLoad = 0x0704;
inline constexpr uint16_t kQSave = 0x0705;
inline constexpr uint16_t kSvHdLoad = 0x0706;
inline constexpr uint16_t kSvHdClear = 0x0707;
inline constexpr uint16_t kSaveTitle = 0x0710;
inline constexpr uint16_t kSaveThumb = 0x0711;
inline constexpr uint16_t kHaveSaveData = 0x0712;
inline constexpr uint16_t kSvCtrlInit = 0x0713;
inline constexpr uint16_t kSvGetNewNo = 0x0714;

inline constexpr uint16_t kAlbumGetCount = 0x0800;
inline constexpr uint16_t kAlbumGetLineC = 0x0801;
inline constexpr uint16_t kAlbumThumbCtrl = 0x0802;
inline constexpr uint16_t kAlbumCheck = 0x0803;
inline constexpr uint16_t kAlbumImg = 0x0804;
inline constexpr uint16_t kFbGetCount = 0x0810;
inline constexpr uint16_t kFbThumbCtrl = 0x0811;
inline constexpr uint16_t kFbCheck = 0x0812;
inline constexpr uint16_t kFbStart = 0x0813;
inline constexpr uint16_t kMusicGetCount = 0x0820;
inline constexpr uint16_t kMusicThumbCtrl = 0x0821;
inline constexpr uint16_t kMusicTitleCtrl = 0x0822;
inline constexpr uint16_t kMusicCheck = 0x0823;
inline constexpr uint16_t kMusicPlay = 0x0824;

inline constexpr uint16_t kTrpUnlock = 0x0900;
inline constexpr uint16_t kTrpAlbum = 0x0901;
inline constexpr uint16_t kTrpMusic = 0x0902;
inline constexpr uint16_t kPadVib = 0x0A00;

inline constexpr uint16_t kGeneric = 0xFFFF;  // an unknown tag or NOP
}  // namespace op

class CScenarioVM;

// Runs one command on the script thread with the machine's mutex held.
// operands points just past the opcode and end at the end of the command's
// operands; the load-time validation guarantees that the operands of the
// opcode's layout lie between them. True lets the machine advance to the
// next command; false means the handler set the position itself.
using OpcodeHandler = bool (*)(CScenarioVM& vm, const uint8_t* operands, const uint8_t* end);

// Handlers can be registered for opcodes below this.
inline constexpr uint32_t kOpcodeTableSize = 0x0B00;

// Installs (or, with nullptr, removes) the handler of an opcode; false for
// an opcode outside the table. Register at start-up, before the machine
// starts. The flow and variable commands are built in.
bool RegisterOpcodeHandler(uint16_t opcode, OpcodeHandler handler);

// A subsystem's commands, installed and removed together.
struct OpcodeRow {
  uint16_t opcode;
  OpcodeHandler handler;
};
void RegisterOpcodeHandlers(std::span<const OpcodeRow> rows);
void UnregisterOpcodeHandlers(std::span<const OpcodeRow> rows);
// The handler of an opcode, or nullptr when it only advances.
OpcodeHandler FindOpcodeHandler(uint16_t opcode);
// Puts the built-in table back (tests).
void ResetOpcodeHandlers();

}  // namespace tovrik
