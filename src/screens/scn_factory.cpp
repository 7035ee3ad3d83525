/*
 * Turns layout records into control objects and appends them to the caller's list.
 * CreateSCNControls picks a class by the layer's type row for the record's name: display types go
 * through AddDisplay, while input types go through AddInputPart, which finds or makes the control
 * and lets ApplyPart set the part the record describes. AddSCNBackControl has to run afterwards,
 * because the layer later draws and offers the mouse by list order.
 */
#include "screens/scn_factory.h"

#include "platform/numbers.h"
#include "screens/display_controls.h"
#include "screens/input_controls.h"
#include "screens/scn_layer.h"
#include "script/settings.h"

namespace tovrik {
namespace {

using ControlList = std::vector<std::unique_ptr<CControl>>;

template <typename T>
void AddDisplay(CSCNLayer& layer, const SCNControlRecord& r, ControlList& list) {
  auto c = std::make_unique<T>(&layer);
  c->Init(r);
  list.push_back(std::move(c));
}

// Display controls are searched too, so a picture that already has the name is found here, and
// AddInputPart then sees another type.
CControl* FindByName(const ControlList& list, std::u16string_view name) {
  for (const auto& c : list)
    if (c->Name() == name) return c.get();
  return nullptr;
}

// A radio group's item count: the number its first part starts with; a
// count past the limit (or below 0) makes a group without items.
int32_t RadioItems(const std::u16string& part) {
  const int32_t n = ParseDigitsInt32(part, 10);
  return n < 0 || n > CRadioControl::kMaxItems ? 0 : n;
}

// The name is passed apart from the record because a value-1 switch record can carry another name
// than its switch. The record itself matters just for a radio group: its part gives the item
// count, and later records of the group are not asked for it. The default case stands for kRadio,
// the one type left among those AddInputPart is called with.
std::unique_ptr<CControl> MakeInput(CSCNLayer& layer, int32_t type, const std::u16string& name,
                                    const SCNControlRecord& first) {
  auto make = [&](auto c) -> std::unique_ptr<CControl> {
    c->Create(name);
    return c;
  };
  switch (type) {
    case ctrl::kButton:
      return make(std::make_unique<CBtnControl>(&layer));
    case ctrl::kButtonRL:
      return make(std::make_unique<CBtnControlRL>(&layer));
    case ctrl::kSlider:
      return make(std::make_unique<CSlideControl>(&layer));
    case ctrl::kSwitch:
      return make(std::make_unique<CSwitchControl>(&layer));
    case ctrl::kToggle:
      return make(std::make_unique<CToggleSWControl>(&layer));
    case ctrl::kScrollBar:
      return make(std::make_unique<CVScrollControl>(&layer));
    default:
      return make(std::make_unique<CRadioControl>(&layer, RadioItems(first.part)));
  }
}

// Chooses by the control's own type, so that the casts match the class MakeInput made. The row
// type matters for switches alone, where records of two row types fill one control. For buttons,
// sliders and toggles an unknown part name falls to the last branch.
void ApplyPart(CControl& c, int32_t rowType, const SCNControlRecord& r) {
  const std::u16string& part = r.part;
  switch (c.GetType()) {
    case ctrl::kButton:
    case ctrl::kButtonRL: {
      auto& b = static_cast<CBtnControl&>(c);
      if (part == u"非選択")
        b.SetNormalPart(r);
      else
        b.SetFocusPart(r);
      return;
    }
    case ctrl::kSlider: {
      auto& s = static_cast<CSlideControl&>(c);
      if (part == u"CSR")
        s.SetCursorPart(r);
      else if (part == u"AREA")
        s.SetAreaPart(r);
      else if (part == u"PICK")
        s.SetPickPart(r);
      else
        s.SetThumbPart(r);
      return;
    }
    case ctrl::kSwitch: {
      auto& s = static_cast<CSwitchControl&>(c);
      if (rowType == ctrl::kSwitchOn)
        s.SetValue1Part(r);
      else
        s.SetValue0Part(r);
      return;
    }
    case ctrl::kToggle: {
      auto& t = static_cast<CToggleSWControl&>(c);
      if (part == u"有効・選択")
        t.SetOnFocusPart(r);
      else if (part == u"有効")
        t.SetOnPart(r);
      else if (part == u"CSR")
        t.SetCursorPart(r);
      else
        t.SetOffPart(r);
      return;
    }
    case ctrl::kScrollBar:
      static_cast<CVScrollControl&>(c).SetPart(r);
      return;
    case ctrl::kRadio: {
      auto& g = static_cast<CRadioControl&>(c);
      if (part == u"CSR") {
        g.SetCursorPart(r);
        return;
      }
      const size_t comma = part.find(u',');
      // For a part "3,1" the number after the comma, 1, picks the item; if this record is the
      // group's first, the 3 became its item count. A part without a comma sets no picture.
      if (comma != std::u16string::npos)
        g.SetItemPart(r, ParseDigitsInt32(std::u16string_view(part).substr(comma + 1), 10));
      return;
    }
    default:
      return;
  }
}

void AddInputPart(CSCNLayer& layer, const ControlTypeEntry& row, const SCNControlRecord& r,
                  ControlList& list) {
  std::u16string name = r.name;
  int32_t type = row.type;
  if (type == ctrl::kSwitchOn) {
    // The value-1 picture belongs to the switch its group's type-10 row
    // names.
    const ControlTypeEntry* owner = FindSwitchRow(layer.ControlTypeTable(), row.switchGroup);
    if (!owner) return AddDisplay<CImgControl>(layer, r, list);
    name = owner->prefix;
    type = ctrl::kSwitch;
  }
  CControl* c = FindByName(list, name);
  if (c && c->GetType() != type) return AddDisplay<CImgControl>(layer, r, list);
  if (!c) {
    // The first record of a name makes the control, so its place in the list is that of its first
    // part.
    list.push_back(MakeInput(layer, type, name, r));
    c = list.back().get();
  }
  ApplyPart(*c, row.type, r);
}

}  // namespace

void CreateSCNControls(CSCNLayer& layer, const SCNLayout& layout, ControlList& list) {
  for (const SCNControlRecord& r : layout.records) {
    const ControlTypeEntry& row = layer.LookupControlType(r.name);
    switch (row.type) {
      case ctrl::kFitImage:
        AddDisplay<CFitImgControl>(layer, r, list);
        break;
      case ctrl::kAnimation:
        AddDisplay<CAnmControl>(layer, r, list);
        break;
      case ctrl::kText:
        AddDisplay<CTextControl>(layer, r, list);
        break;
      case ctrl::kText2:
        AddDisplay<CTextControl2>(layer, r, list);
        break;
      case ctrl::kDateTime:
        AddDisplay<CDateTimeTextControl>(layer, r, list);
        break;
      case ctrl::kButton:
      case ctrl::kButtonRL:
      case ctrl::kSlider:
      case ctrl::kSwitch:
      case ctrl::kSwitchOn:
      case ctrl::kToggle:
      case ctrl::kScrollBar:
      case ctrl::kRadio:
        AddInputPart(layer, row, r, list);
        break;
      // Colour rectangles are made only for BACK.
      default:
        AddDisplay<CImgControl>(layer, r, list);
        break;
    }
  }
}

void AddSCNBackControl(CSCNLayer& layer, const SCNLayout& layout, ControlList& list) {
  SCNControlRecord r;
  r.name = u"BACK";
  if (layout.hasBackground) {
    r.picture = layout.background;
    r.alpha = 255;
    AddDisplay<CImgControl>(layer, r, list);
  } else if (layout.colour != 0) {
    r.pos = {0, 0, g_SystemSetting.screenWidth, g_SystemSetting.screenHeight};
    // The top byte is the opacity and the rest the colour: 0x80FF0000 gives alpha 128 and colour
    // 0xFF0000. A colour of 0 without a background picture adds no BACK control.
    r.alpha = int32_t(layout.colour >> 24);
    auto c = std::make_unique<CColorControl>(&layer);
    c->Init(r, layout.colour & 0xFFFFFFu);
    list.push_back(std::move(c));
  }
}

}  // namespace tovrik
