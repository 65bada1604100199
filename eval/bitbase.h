// King and pawn against king: the win/draw bitbase, built on its first use.
#pragma once

#include "board/types.h"

namespace orvane::eval {

// Number of bitbase indices: 24 pawn squares (files A..D, ranks 2..7) x 64 x 64 x 2 sides.
constexpr int KpkIndexCount = 196608;

// Index of a position with the pawn on files A..D and ranks 2..7.
constexpr int kpk_index(Color side_to_move, Square black_king, Square white_king, Square pawn) {
    return white_king | (black_king << 6) | (side_to_move << 12) | (file_of(pawn) << 13) |
           ((Rank7 - rank_of(pawn)) << 15);
}

// Solves every index once (about 15 ms), on the first call from any thread;
// later calls return at once. Needs the bitboard tables. The engine calls it
// before its first search instead of at start-up; probe_kpk calls it too, for
// the programs and tests that evaluate without searching.
void init_bitbase();

// True when the side with the pawn wins. The pawn must be on files A..D and ranks 2..7.
bool probe_kpk(Square white_king, Square white_pawn, Square black_king, Color side_to_move);

}  // namespace orvane::eval
