/*
 * Holds the one record that the game and script threads share.
 */
#include "script/game_context.h"

namespace tovrik {
GameContext g_GameContext;
}
