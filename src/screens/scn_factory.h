// The control factory: a parsed layout's records become a layer's controls.
// Display records make one control each; input records that share a name
// make one control, each record one of its parts. A control that cannot be
// set up is still made, so the controls keep their places in the list, and
// stays inert.
#pragma once

#include <memory>
#include <vector>

#include "screens/control.h"
#include "screens/scn_layout.h"

namespace tovrik {

class CSCNLayer;

// The records in file order, typed by the layer's LookupControlType. A
// record that would join a control of another class, or a value-1 switch
// picture whose switch the table does not name, makes a plain picture.
void CreateSCNControls(CSCNLayer& layer, const SCNLayout& layout,
                       std::vector<std::unique_ptr<CControl>>& list);
// The background picture at its own size, else a rectangle of the colour
// over the screen, named "BACK"; last in the list, so it is drawn first.
void AddSCNBackControl(CSCNLayer& layer, const SCNLayout& layout,
                       std::vector<std::unique_ptr<CControl>>& list);

}  // namespace tovrik
