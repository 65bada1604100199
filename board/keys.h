// Hash keys of positions, drawn once at start-up, and the repetition tables built from them.
#pragma once

#include "board/types.h"

namespace orvane::board {

// Hash keys, filled once by init_keys().
extern Key PieceSquareKey[PieceSlots][64];
extern Key EnPassantKey[8];
extern Key CastlingKey[CastlingSlots];
extern Key SideKey;
extern Key NoPawnsKey;

// Repetition (cuckoo) tables of the reversible piece moves.
extern Key CycleKeys[8192];
extern Move CycleMoves[8192];
inline int cycle_h1(Key k) { return int(k & 0x1FFF); }
inline int cycle_h2(Key k) { return int((k >> 16) & 0x1FFF); }

// Draws the hash keys and fills the repetition tables; needs init_bitboards() first.
void init_keys();

}  // namespace orvane::board
