// HalfKP feature indices and the incremental first-layer accumulator kept in each position record.
#pragma once

#include "board/position.h"
#include "nnue/network.h"

namespace orvane::nnue {

// Offset of each piece's block of 64 squares, by [piece][perspective]: a
// perspective's own pieces use the blocks 1, 129, ..., the opponent's 65, 193, ...
constexpr int PieceBase[PieceSlots][2] = {{0, 0},     {1, 65},    {129, 193}, {257, 321}, {385, 449}, {513, 577},
                                          {0, 0},     {0, 0},     {0, 0},     {65, 1},    {193, 129}, {321, 257},
                                          {449, 385}, {577, 513}, {0, 0},     {0, 0}};

// Feature of piece `pc` on `s` seen from perspective `p` whose king stands on `king`.
inline int feature_index(Color p, Square king, Piece pc, Square s) {
    int flip = p == White ? 0 : 63;
    return (king ^ flip) * 641 + PieceBase[pc][p] + (s ^ flip);
}

// Indices of every non-king piece of `pos` for perspective `p`; returns the count (at most 30).
int active_features(const board::Position& pos, Color p, int* out);

// Per thread, the first-layer sums last computed for each perspective and
// king square, with the pieces they were computed for. A full recomputation
// starts from the stored sums and changes only the pieces that differ, which
// after a king move are usually few.
struct RefreshEntry {
    alignas(64) int16_t values[HalfDimensions];
    Bitboard pieces[2][King];  // by colour and piece type, Pawn to Queen
};

struct RefreshCache {
    RefreshEntry entries[2][64];  // by perspective and that side's king square
    uint32_t generation = 0;      // `network_generation` the sums belong to; 0 = none yet
};

// Makes the current record's accumulator valid for the network in memory
// (the wide one is handled by its own code). For HalfKP: updates each perspective
// from the nearest valid record up to four plies back when that side's king
// has not moved since, otherwise recomputes it from the pieces (through the
// owner's refresh store when the position has an owner).
void ensure_accumulator(const board::Position& pos);

// Recomputes both perspectives of `acc` from the pieces of `pos`.
void refresh_accumulator(const board::Position& pos, Accumulator& acc);

}  // namespace orvane::nnue
