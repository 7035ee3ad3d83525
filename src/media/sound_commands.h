// The script machine's sound commands: opcodes 0x0400 to 0x0405 (BGM),
// 0x0410 to 0x0415 (voice), 0x0420 to 0x0425 (the effect channels),
// 0x0430 to 0x0435 (the setting sound) and 0x0440 (system sounds). Every
// handler lets the machine advance; a play with WAIT takes a wait key that
// the channel releases when the sound ends or is skipped, or at once when
// there is nothing to play.
#pragma once

namespace tovrik {

// Installs (or removes) the handlers in the opcode table.
void RegisterSoundCommands();
void UnregisterSoundCommands();

}  // namespace tovrik
