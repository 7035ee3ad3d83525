/*
 * Defines the shared input state and clears one by assigning a default-constructed value.
 */
#include "render/input_state.h"

namespace tovrik {

InputState g_Input;

void ResetInput(InputState& state) { state = InputState{}; }

}  // namespace tovrik
