// Move-tree counting for `go perft` and the board tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "board/position.h"

namespace orvane::board {

// Deepest count made: a larger depth is counted to this one.
constexpr int MaxPerftDepth = MaxPly;

// Number of leaf nodes of the legal move tree of the given depth (>= 1).
// If per_move is set it is called once per root move, in legal-list order,
// with that move's count. The position is restored on return. When `stop`
// becomes true the count ends early: the move being counted is not reported,
// `stopped` (if given) is set and the total covers the reported moves only.
uint64_t perft_count(Position& pos, int depth, const std::function<void(Move, uint64_t)>& per_move = {},
                     const std::atomic<bool>* stop = nullptr, bool* stopped = nullptr);

}  // namespace orvane::board
