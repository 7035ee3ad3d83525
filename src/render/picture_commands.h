// The script machine's picture and screen commands, opcodes 0x0300 to
// 0x0306: loading pictures onto the picture layers, their transitions and
// motions, the effect layer's fades, shakes and screen effects, and the
// colour effect of pictures loaded later. A layer number above the stack's
// picture layers does nothing and takes no wait key.
#pragma once

namespace tovrik {

// Installs (or removes) the handlers in the opcode table; they act on
// g_Layers and g_EffectLayer.
void RegisterPictureCommands();
void UnregisterPictureCommands();

}  // namespace tovrik
