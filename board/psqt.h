// Piece-square table: material plus placement bonus of every piece on every square.
#pragma once

#include "board/types.h"

namespace orvane::board {

// Score of each piece code on each square, material included; codes 0, 7, 8, 15 stay zero.
extern Score psq[PieceSlots][64];

// Fills psq; called once at start-up before the first position is set up.
void init_psqt();

}  // namespace orvane::board
