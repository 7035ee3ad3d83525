// The system-dialog layer: the screen layer of yes/no questions and system
// messages (script layer number 3), above the three plain screen layers.
// It is a CSCNLayer except for its input pass and its navigation:
//  - it takes the input while it waits whatever script runs on top, but a
//    click decides only while its key is the one the machine waits on (a
//    script called on top holds the machine: focus moves, nothing is
//    decided, and the dialog goes on waiting);
//  - no key bindings fire (CTRLJMP stores them), no right click, the mouse
//    is never forced (the hover test runs only when the cursor moves);
//  - with no focus, UP or LEFT focuses the first focusable control and DOWN
//    or RIGHT the last, and navigation stops at the ends.
#pragma once

#include "screens/scn_layer.h"

namespace tovrik {

class CSysMesLayer : public CSCNLayer {
 public:
  explicit CSysMesLayer(const ScnEnvironment& env = {});

  int Input(uint32_t elapsed, bool paused) override;
  // The enabled focusable controls in list order, without a ring.
  void BuildNavigation() override;
};

extern CSysMesLayer g_SysMesLayer;

}  // namespace tovrik
