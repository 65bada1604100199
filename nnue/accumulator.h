// First-layer sums of the network kept in every position record, and the switch that turns the network on.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace orvane::nnue {

constexpr int HalfDimensions = 256;

// Network first-layer sums for both perspectives: index 0 White's, 1 Black's.
struct alignas(64) Accumulator {
    int16_t values[2][HalfDimensions];
    bool computed;
};

// What the last move changed, for the incremental accumulator update.
// NoSquare as `from` means the piece appeared, as `to` that it disappeared.
struct PieceChangeList {
    int count;
    Piece piece[3];
    Square from[3];
    Square to[3];
};

// Mirrors the option "Use NNUE": while false, making a move records only the
// change count, not the entries. Written by the main thread between searches.
inline bool use_network = true;

}  // namespace orvane::nnue
