// The script machine's gallery commands, opcodes 0x0800 to 0x0824: counts
// and checks of the CG album, the scene list and the music room, the
// gallery screens' slots, a CG shown on the bottom picture layer, a scene
// replayed and a music-room track played. Every command but a replay that
// starts lets the machine advance; only MUSICMF_PLAY with WAIT takes a wait
// key. A LAYER that names no screen layer does nothing.
#pragma once

namespace tovrik {

// Installs (or removes) the handlers in the opcode table.
void RegisterGalleryCommands();
void UnregisterGalleryCommands();

}  // namespace tovrik
