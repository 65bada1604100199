// Fixed index tables of the Syzygy position encoding: king pairs, triangles, binomials and pawn placements.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace orvane::tablebases {

// Squares below the a1-h8 diagonal (rank < file), numbered 0..27 in square order.
extern int BelowDiagonalIndex[64];
// b1, c1, d1, c2, d2, d3 as 0..5, then a1, b2, c3, d4 as 6..9; other squares 0.
extern int TriangleIndex[64];
// Code of the second king square for each triangle index of the first (462 codes).
extern int KingPairIndex[10][64];
// Choose[k][n]: n over k.
extern uint64_t Choose[6][64];
// Pawn placement order: a2 = 47, h2 = 46, a3 = 45, ... on files a..d and their mirrors.
extern int PawnSquareIndex[64];
// Index of the leading pawn's square for n leading pawns, and the group size per file a..d.
extern uint64_t LeadPawnIndex[6][64];
extern uint64_t LeadPawnGroupSize[6][4];

// Fills the tables above; idempotent.
void init_encoding_tables();

// Rank minus file: negative below the a1-h8 diagonal, 0 on it, positive above.
constexpr int diagonal_offset(Square s) { return rank_of(s) - file_of(s); }

}  // namespace orvane::tablebases
