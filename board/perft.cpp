// Move-tree counting for `go perft` and the board tests.
#include "board/perft.h"

#include <algorithm>

#include "board/movegen.h"

namespace orvane::board {

namespace {

// Leaf count below the root; the last ply is counted from the legal list
// without making its moves. The stop flag is read at nodes three or more
// plies from the leaves, which keeps its cost out of the count.
uint64_t count_below(Position& pos, int depth, const std::atomic<bool>* stop) {
    ScoredMove moves[MaxMoves];
    ScoredMove* end = generate_moves<LegalGen>(pos, moves);
    if (depth <= 1)
        return uint64_t(end - moves);
    if (stop && depth >= 3 && stop->load(std::memory_order_relaxed))
        return 0;
    uint64_t total = 0;
    PositionState st;
    for (ScoredMove* it = moves; it != end; ++it) {
        pos.apply_move(it->move, st);
        total += count_below(pos, depth - 1, stop);
        pos.retract_move(it->move);
    }
    return total;
}

}  // namespace

uint64_t perft_count(Position& pos, int depth, const std::function<void(Move, uint64_t)>& per_move,
                     const std::atomic<bool>* stop, bool* stopped) {
    // Every ply takes a frame of the thread's stack, so a depth such as
    // "go perft 2147483647" would overflow it before a stop arrives; no
    // count this deep could ever finish anyway.
    depth = std::min(depth, MaxPerftDepth);
    uint64_t total = 0;
    PositionState st;
    if (stopped)
        *stopped = false;
    for (const ScoredMove& sm : LegalMoveList(pos)) {
        uint64_t count = 1;
        if (depth > 1) {
            pos.apply_move(sm.move, st);
            count = count_below(pos, depth - 1, stop);
            pos.retract_move(sm.move);
        }
        if (stop && stop->load(std::memory_order_relaxed)) {
            if (stopped)
                *stopped = true;
            break;
        }
        if (per_move)
            per_move(sm.move, count);
        total += count;
    }
    return total;
}

}  // namespace orvane::board
