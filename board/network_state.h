// What each position record keeps for the network: the first-layer sums and the pieces the last move changed.
#pragma once

#include <cstdint>

#include "board/types.h"

namespace orvane::board {

// Lanes of one perspective's first-layer sums: room for the wider of the
// two network formats (the HalfKP one uses the first 256).
constexpr int AccumulatorLanes = 512;

// First-layer sums for both perspectives (index 0 White's, 1 Black's), and
// whether they are valid for the record. Plain storage: the network code
// fills it; making a move only clears `computed`. Aligned for vector loads.
struct alignas(64) Accumulator {
    int16_t values[2][AccumulatorLanes];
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

}  // namespace orvane::board
