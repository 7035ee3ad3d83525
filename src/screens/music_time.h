// CTRLMUSICTIME's display: one CTextControl2 of a screen layer shows the
// BGM's play time. The screens do not know the sound; the shell installs a
// hook that hands the control to the BGM channel. The display is cleared
// before its layer frees its controls, so the channel never writes into a
// freed control.
#pragma once

#include <memory>
#include <span>

namespace tovrik {

class CControl;
class CTextControl2;

// Shows the BGM's play time in the control, or nothing (null).
using MusicTimeHook = void (*)(CTextControl2* control);
void SetMusicTimeHook(MusicTimeHook hook);

// The display (null: none). Without a hook it is only remembered.
void SetMusicTimeDisplay(CTextControl2* control);
CTextControl2* MusicTimeDisplay();
// Before controls are freed: clears the display when it is one of them.
void DropMusicTimeDisplay(std::span<const std::unique_ptr<CControl>> controls);

}  // namespace tovrik
