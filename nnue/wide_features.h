// Features of the wide network and its incremental first-layer accumulator kept in each position record.
#pragma once

#include "board/position.h"
#include "nnue/network.h"

namespace orvane::nnue {

// Indices of every piece of `pos` (kings included) for perspective `p`; returns the count (at most 32 in
// a legal position, 64 in any that a FEN can set up).
int wide_active_features(const board::Position& pos, Color p, int* out);

// Per thread, the first-layer sums last computed for each perspective and
// king slot, with the pieces they were computed for, as for HalfKP: a
// refresh changes only the pieces that differ since.
struct WideRefreshEntry {
    alignas(64) int16_t values[WideDimensions];
    Bitboard pieces[2][King + 1];  // by colour and piece type, Pawn to King
};

struct WideRefreshCache {
    WideRefreshEntry entries[2][WideKingSlots];  // by perspective and king slot
    uint32_t generation = 0;                     // `network_generation` the sums belong to; 0 = none yet
};

// Makes the current record's accumulator valid for the wide network: each
// perspective is updated from the nearest valid record up to four plies back
// when that side's king has kept its slot since, otherwise recomputed.
void ensure_wide_accumulator(const board::Position& pos);

// Recomputes both perspectives of `acc` from the pieces of `pos`.
void refresh_wide_accumulator(const board::Position& pos, Accumulator& acc);

}  // namespace orvane::nnue
