// Move-tree counting for `go perft` and the board tests.
#include "board/perft.h"

#include "board/movegen.h"

namespace orvane::board {

namespace {

// Leaf count below the root; the last ply is counted from the legal list
// without making its moves.
uint64_t count_below(Position& pos, int depth) {
    ScoredMove moves[MaxMoves];
    ScoredMove* end = generate_moves<LegalGen>(pos, moves);
    if (depth <= 1)
        return uint64_t(end - moves);
    uint64_t total = 0;
    PositionState st;
    for (ScoredMove* it = moves; it != end; ++it) {
        pos.apply_move(it->move, st);
        total += count_below(pos, depth - 1);
        pos.retract_move(it->move);
    }
    return total;
}

}  // namespace

uint64_t perft_count(Position& pos, int depth, const std::function<void(Move, uint64_t)>& per_move) {
    uint64_t total = 0;
    PositionState st;
    for (const ScoredMove& sm : LegalMoveList(pos)) {
        uint64_t count = 1;
        if (depth > 1) {
            pos.apply_move(sm.move, st);
            count = count_below(pos, depth - 1);
            pos.retract_move(sm.move);
        }
        if (per_move)
            per_move(sm.move, count);
        total += count;
    }
    return total;
}

}  // namespace orvane::board
