// Move-tree counting for `go perft` and the board tests.
#pragma once

#include <cstdint>
#include <functional>

#include "board/position.h"

namespace orvane::board {

// Number of leaf nodes of the legal move tree of the given depth (>= 1).
// If per_move is set it is called once per root move, in legal-list order,
// with that move's count. The position is restored on return.
uint64_t perft_count(Position& pos, int depth, const std::function<void(Move, uint64_t)>& per_move = {});

}  // namespace orvane::board
