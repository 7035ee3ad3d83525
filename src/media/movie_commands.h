// The script machine's movie commands: opcodes 0x0500 (MOVIE), 0x0501
// (MOVIELOOP), 0x0502 (MOVIEENDWAIT), 0x0503 (MOVSTOP), 0x0504 (MOVSETVOL)
// and 0x0505 (MOVGETVOL). Every handler lets the machine advance; a movie
// that waits takes a wait key that the player releases when it ends, is
// faded out by a click, stopped, replaced or restored, or at once when it
// does not play.
#pragma once

namespace tovrik {

// Installs (or removes) the handlers in the opcode table.
void RegisterMovieCommands();
void UnregisterMovieCommands();

}  // namespace tovrik
