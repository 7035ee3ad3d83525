// The script commands of the layout screens: CTRLINIT loads a layout into a
// screen layer, CTRLEND empties it, CTRLJMP and CTRLONCSR bind labels to
// controls and keys, CTRLFADE shows, hides and fades it, CTRLEXEC waits for
// the player's decision; CTRLTEXT, CTRLSET, CTRLGET, CTRLENABLE,
// CTRLACTIVE, CTRLSRCPOS, CTRLPOS, GETCTRLINDEX, GETACTIVECTRL,
// CTRLMUSICTIME and CTRLSCRLPARAM set and read one control. Every command
// starts with its layer number.
#pragma once

#include <cstdint>

namespace tovrik {

class CSCNLayer;

// The layer of a script's layer number (0 to 2 the screen layers, 3 the
// system dialog), or null.
inline constexpr int32_t kSystemDialogLayer = 3;
CSCNLayer* ScreenLayerByNumber(int32_t number);

// CTRLFADE's types.
namespace ctrlfade {
inline constexpr uint16_t kOn = 0;
inline constexpr uint16_t kOff = 1;
inline constexpr uint16_t kFadeIn = 2;
inline constexpr uint16_t kFadeOut = 3;
}  // namespace ctrlfade

// Installs (or removes) the handlers; before the machine starts.
void RegisterScreenCommands();
void UnregisterScreenCommands();

}  // namespace tovrik
