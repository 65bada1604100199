// The recursive search below the root: principal and scout alpha-beta nodes, their tables and conversions.
#pragma once

#include <atomic>

#include "board/position.h"
#include "board/types.h"
#include "search/search_types.h"
#include "search/style.h"

namespace orvane::search {

class Thread;

enum NodeKind { PrincipalNode, ScoutNode };

// Late-move reduction steps by depth and by move number; entry 0 is 0.
extern int ReductionTable[256];

// Fills ReductionTable for a pool of `threads` threads:
// entry i = (22 + 2 ln threads) * ln(i + 0.25 ln i), truncated.
void init_reductions(int threads);

// A reduction of ReductionUnit is one ply; the product is rounded with
// ReductionRounding, and a node that is not improving loses one more ply
// once the product exceeds NotImprovingReductionAbove.
constexpr int ReductionUnit = 1024;
constexpr int ReductionRounding = 509;
constexpr int NotImprovingReductionAbove = 894;

// Plies by which the n-th move of a node of `depth` is reduced.
inline int reduction(bool improving, int depth, int n) {
    int r = ReductionTable[depth] * ReductionTable[n];
    return (r + ReductionRounding) / ReductionUnit + (!improving && r > NotImprovingReductionAbove ? 1 : 0);
}

// Node claims of the first plies, shared by all threads without a lock: a
// node at ply < 8 claims entry (key & 1023) when it is empty.
struct NodeMarker {
    std::atomic<const Thread*> owner{nullptr};
    std::atomic<Key> key{0};
};
extern NodeMarker NodeMarkers[1024];

// Mate and tablebase distances are stored relative to the node.
[[gnu::always_inline]] constexpr Value to_table_value(Value v, int ply) {
    return v >= TablebaseWinInMaxPly ? v + ply : v <= -TablebaseWinInMaxPly ? v - ply : v;
}

// The inverse, which refuses a mate that the fifty-move counter could spoil
// (it then gives 31753, the largest non-mate score). Both run at every table
// probe and store; left to itself, GCC calls this one out of line from the
// principal-node searches.
[[gnu::always_inline]] constexpr Value from_table_value(Value v, int ply, int r50) {
    if (v == NoValue)
        return NoValue;
    if (v >= TablebaseWinInMaxPly) {
        if (v >= MateInMaxPly && MateValue - v > 99 - r50)
            return MateInMaxPly - 1;
        return v - ply;
    }
    if (v <= -TablebaseWinInMaxPly) {
        if (v <= -MateInMaxPly && MateValue + v > 99 - r50)
            return -MateInMaxPly + 1;
        return v + ply;
    }
    return v;
}

// -1 or +1 by the parity of the thread's node count, so that repetitions do
// not all score alike.
Value draw_value(const Thread& thread);

// Searches `pos` (owned by a search thread) from `frame` with the window
// (alpha, beta) to `depth`. Returns 0 once the pool's stop flag is seen.
template <NodeKind Kind>
Value alpha_beta(board::Position& pos, SearchFrame* frame, Value alpha, Value beta, Depth depth, bool cut_node);

}  // namespace orvane::search
