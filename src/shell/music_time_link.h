// The screens' music play-time display joined to the BGM channel: the text
// control CTRLMUSICTIME names shows g_BGM's play time.
#pragma once

namespace tovrik {

class CBGM;
class CTextControl2;

// Installs the screens' hook for that channel (g_BGM in the game); Unlink
// clears the display and removes the hook.
void LinkMusicTime(CBGM& channel);
void UnlinkMusicTime();

}  // namespace tovrik
