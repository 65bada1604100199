// Principal and scout alpha-beta search: the node as a sequence of stages, and the tables it reads.
#include "search/alpha_beta.h"

#include <atomic>

#include "platform/portable_math.h"
#include "search/alpha_beta_node.h"
#include "search/move_loop.h"
#include "search/node_stages.h"
#include "search/quiescence.h"
#include "search/thread.h"

namespace orvane::search {

using board::Position;

// reduction() multiplies two entries. With one thread entry 10 is int(22 * 2.3585) = 51, so move
// 10 at depth 10 gives 2601, or (2601 + 509) / 1024 = 3 plies.
int ReductionTable[256];
NodeMarker NodeMarkers[1024];

namespace {

// Steps of the reduction table: (base + per-thread scale * ln threads) * ln(i + weight * ln i).
constexpr double ReductionBase = 22.0;
constexpr double ReductionThreadScale = 2;
constexpr double ReductionLogWeight = 0.25;

}  // namespace

void init_reductions(int threads) {
    // Set by hand because the formula gives NaN at 0, which has no defined conversion to int.
    ReductionTable[0] = 0;
    for (int i = 1; i < 256; ++i)
        ReductionTable[i] = int((ReductionBase + ReductionThreadScale * platform::portable_log(double(threads))) *
                                platform::portable_log(i + ReductionLogWeight * platform::portable_log(double(i))));
}

Value draw_value(const Thread& thread) {
    // An even count gives -1, an odd one +1, never 0.
    return -1 + 2 * Value(thread.nodes_count.load(std::memory_order_relaxed) & 1);
}

template <NodeKind Kind>
Value alpha_beta(Position& pos, SearchFrame* ss, Value alpha, Value beta, Depth depth, bool cut_node) {
    // The node copies the window and depth, so later code must read n.alpha, n.beta and n.depth,
    // not the parameters.
    Node<Kind> n(pos, ss, alpha, beta, depth, cut_node);
    // NoCutoff equals NoValue, so a stage cannot return NoValue as a score: the node would just go
    // on.
    if (const Value v = enter_node(n); v != NoCutoff)
        return v;
    // At the horizon the quiescence search resolves the captures.
    if (n.depth < 1)
        return quiesce<Kind>(pos, ss, n.alpha, n.beta, 0);
    if (const Value v = set_up_frames(n); v != NoCutoff)
        return v;
    if (const Value v = probe_table(n); v != NoCutoff)
        return v;
    if (const Value v = probe_learning(n); v != NoCutoff)
        return v;
    if (const Value v = probe_tablebases(n); v != NoCutoff)
        return v;

    evaluate_node(n);
    if (!n.in_check) {
        // Full-depth threads skip all node pruning.
        if (n.thread.full_depth) {
            // Spares these threads the extra ply that reduction() adds to products above 894.
            n.improving = true;
        } else {
            if (const Value v = razor(n); v != NoCutoff)
                return v;
            if (const Value v = futility_prune(n); v != NoCutoff)
                return v;
            if (const Value v = null_move(n); v != NoCutoff)
                return v;
            if (const Value v = probcut(n); v != NoCutoff)
                return v;
        }
        // Full-depth threads take this step too.
        reduce_without_table_move(n);
    }

    // Declared in this scope so that a claimed marker is held through finish_node and released on
    // either return.
    NodeClaim claim;
    MoveLoop loop;
    TriedMoves tried;
    if (const Value v = search_moves(n, loop, tried, claim); v != NoCutoff)
        return v;
    return finish_node(n, loop, tried);
}

// The template body is visible only here, so callers elsewhere link to these two instantiations.
template Value alpha_beta<PrincipalNode>(Position&, SearchFrame*, Value, Value, Depth, bool);
template Value alpha_beta<ScoutNode>(Position&, SearchFrame*, Value, Value, Depth, bool);

}  // namespace orvane::search
