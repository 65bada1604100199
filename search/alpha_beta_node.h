// Root depth from which the trapped king zone counts (node futility, null move, reductions).
constexpr int KingDangerMinRootDepth = 11;

// What one alpha-beta node knows while its stages run, and the node claims of the first plies.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "board/types.h"
#include "search/alpha_beta.h"
#include "search/history.h"
#include "search/node_helpers.h"
#include "search/search_types.h"
#include "search/thread.h"
#include "search/tt.h"

// Included only by alpha_beta.cpp, whose two node kinds inline every stage
// below: kept in a header of its own for reading, not for sharing.

namespace orvane::search {

namespace {

using board::Position;

// Mixes the excluded move of a singular test into the key of its node.
constexpr uint64_t SingularKeyMultiplier = 6364136223846793005ULL;
constexpr uint64_t SingularKeyIncrement = 1442695040888963407ULL;

// A stage's answer when the node goes on to the next stage.
constexpr Value NoCutoff = NoValue;

// Claim on an entry of NodeMarkers for the first plies; released on return.
struct NodeClaim {
    NodeMarker* marker = nullptr;
    ~NodeClaim() {
        if (marker)
            marker->owner.store(nullptr, std::memory_order_relaxed);
    }
};

// Tries the claim; true when another thread holds the entry for this key.
inline bool mark_node(NodeClaim& claim, const Thread& thread, Key key) {
    NodeMarker& m = NodeMarkers[key & 1023];
    const Thread* holder = m.owner.load(std::memory_order_relaxed);
    if (!holder) {
        m.owner.store(&thread, std::memory_order_relaxed);
        m.key.store(key, std::memory_order_relaxed);
        claim.marker = &m;
        return false;
    }
    return holder != &thread && m.key.load(std::memory_order_relaxed) == key;
}

// What one alpha-beta node knows, filled stage by stage. The stages below
// are always inlined into alpha_beta, so the compiler can keep this state in
// registers as it did the locals of one long function.
template <NodeKind Kind>
struct Node {
    static constexpr bool PvNode = Kind == PrincipalNode;

    Node(Position& p, SearchFrame* frame, Value a, Value b, Depth d, bool cut)
        : pos(p), ss(frame), thread(owner_of(p)), stats(thread.stats), alpha(a), beta(b), depth(d), cut_node(cut),
          ply(frame->ply) {}

    bool root() const { return PvNode && ply == 0; }

    Position& pos;
    SearchFrame* ss;
    Thread& thread;
    HistoryTables& stats;
    Value alpha;
    Value beta;
    Depth depth;
    const bool cut_node;
    const int ply;
    bool cycle = false;  // the game can return to an earlier position from here
    Color us = White;
    bool in_check = false;
    Square prev_sq = NoSquare;  // destination of the move that led here
    Move excluded = NoMove;     // the move left out by a running singular test

    // The table entry of the node (its key includes the excluded move).
    Key key = 0;
    HashEntry* entry = nullptr;
    bool hit = false;
    Value tt_value = NoValue;
    Depth tt_depth = 0;
    Bound tt_bound = NoBound;
    Value tt_eval = NoValue;
    Move tt_move = NoMove;

    // What the learning file knows of the position.
    int learned_count = 0;
    bool learned_below_alpha = false;
    bool force_improving = false;
    bool learned_deep = false;
    Value learned_score = NoValue;

    // Bounds of the result; a tablebase probe may set them before the moves.
    Value best_value = -InfiniteValue;
    Value max_value = InfiniteValue;

    Value eval = NoValue;
    bool improving = false;
    bool king_danger = false;  // the king zone is trapped, in a deep enough search
};

}  // namespace
}  // namespace orvane::search
