// The message commands (WINDOW, story text, KEYWAIT, CLEAR) and the
// backlog's (MESLOG, MLCLEAR). Each command that waits takes a wait key and
// hands it to the message window or the log screen; without a window
// layout the wait ends at once.
#pragma once

namespace tovrik {

// Installs (or removes) the handlers; before the machine starts.
void RegisterMessageCommands();
void UnregisterMessageCommands();

}  // namespace tovrik
