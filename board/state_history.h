// Growable list of the records of a game's moves; elements never move while the list grows.
#pragma once

#include <deque>

#include "board/position.h"

namespace orvane::board {

using StateHistory = std::deque<PositionState>;

}  // namespace orvane::board
