// The quiescence search: stand pat, then captures, promotions and quiet checks until the position is quiet.
#include "search/quiescence.h"

#include <algorithm>

#include "board/bitboard.h"
#include "nnue/evaluate.h"
#include "search/history.h"
#include "search/move_order.h"
#include "search/node_helpers.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search/variety.h"

namespace orvane::search {

using board::Position;
using board::PositionState;

namespace {

// What one quiescence node knows, filled stage by stage.
template <NodeKind Kind>
struct QuiesceNode {
    static constexpr bool PvNode = Kind == PrincipalNode;

    Position& pos;
    SearchFrame* ss;
    Thread& thread;
    Value alpha;
    Value beta;
    Depth depth;
    int ply;
    Value old_alpha;
    bool in_check = false;

    // The table entry of the position.
    Depth table_depth = 0;
    bool cycle = false;
    Key key = 0;
    HashEntry* entry = nullptr;
    bool hit = false;
    Value tt_value = NoValue;
    Move tt_move = NoMove;
    Depth tt_depth = 0;
    Bound tt_bound = NoBound;
    Value tt_eval = NoValue;
    bool pv_hit = false;

    // Stand pat and the margin of the capture futility test.
    Value best_value = -InfiniteValue;
    Value futility_base = -InfiniteValue;
};

// A stage's answer when the node goes on to the next stage.
constexpr Value NoCutoff = NoValue;

// A draw by rule scores 0 here; at the ply limit the static evaluation stands.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value draw_or_ply_limit(QuiesceNode<Kind>& n) {
    if (n.pos.draw_by_rule(n.ply) || n.ply > MaxPly - 1) {
        if (n.ply > MaxPly - 1 && !n.in_check) {
            Value v = nnue::evaluate_position(n.pos);
            classify_style(n.thread, v);
            return v;
        }
        restore_style(n.thread, NeutralStyle);
        return 0;
    }
    return NoCutoff;
}

// Reads the table entry, and returns its value when its bound settles the node.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value probe_table(QuiesceNode<Kind>& n) {
    const Position& pos = n.pos;
    n.table_depth = (n.in_check || n.depth >= QsCheckDepth) ? QsCheckDepth : QsNoCheckDepth;
    n.cycle = pos.upcoming_repetition(n.ply);
    n.key = pos.key();
    bool hit;
    n.entry = tt::lookup(n.key, hit);
    n.hit = hit;
    n.tt_value = hit ? from_table_value(n.entry->value(), n.ply, pos.halfmove_clock()) : NoValue;
    n.tt_move = hit ? n.entry->move() : NoMove;
    n.tt_depth = n.entry->depth();
    n.tt_bound = n.entry->bound();
    n.tt_eval = n.entry->eval();
    n.pv_hit = hit && n.entry->is_pv();

    if (!n.PvNode && n.hit && (n.thread.loose_balance || !n.cycle) && n.tt_depth >= n.table_depth &&
        n.tt_value != NoValue && (n.tt_bound & (n.tt_value >= n.beta ? LowerBound : UpperBound)))
        return n.tt_value;
    return NoCutoff;
}

// Margin over the stand-pat score within which a capture may still raise alpha.
constexpr Value CaptureFutilityMargin = 145;

// Stand pat: the side to move may decline every capture, so the static
// evaluation (sharpened by the table's bound) is a lower bound. Returns it
// when it already reaches beta. In check there is no standing pat.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value stand_pat(QuiesceNode<Kind>& n) {
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    if (n.in_check) {
        ss->eval_static = NoValue;
        n.best_value = n.futility_base = -InfiniteValue;
        restore_style(thread, InCheckStyle);
        return NoCutoff;
    }
    if (n.hit) {
        ss->eval_static = n.tt_eval;
        if (ss->eval_static == NoValue) {
            ss->eval_static = nnue::evaluate_position(n.pos);
            classify_style(thread, ss->eval_static);
        }
        n.best_value = ss->eval_static;
        if (n.tt_value != NoValue && (n.tt_bound & (n.tt_value > n.best_value ? LowerBound : UpperBound))) {
            n.best_value = n.tt_value;
            classify_style(thread, n.best_value);
        }
    } else {
        n.best_value = ss->eval_static =
            (ss - 1)->move_played == NullMove ? NullMoveTempo - (ss - 1)->eval_static : nnue::evaluate_position(n.pos);
        classify_style(thread, n.best_value);
    }
    if (n.best_value >= n.beta) {
        if (!n.hit)
            tt::store(n.entry, n.key, to_table_value(n.best_value, n.ply), false, LowerBound, NoDepth, NoMove,
                      ss->eval_static);
        return n.best_value;
    }
    if (n.PvNode && n.best_value > n.alpha)
        n.alpha = n.best_value;
    n.futility_base = n.best_value + CaptureFutilityMargin;
    return NoCutoff;
}

// Beyond this many moves a node not in check searches only checks and
// advanced pawn pushes.
constexpr int FutileMovesTried = 2;

// True when the move, the `tried`-th of a node not in check, is not worth
// searching: a late move, a capture whose victim does not bring the score up
// to alpha (futility), or a losing exchange. Discovered checks always count.
template <NodeKind Kind>
[[gnu::always_inline]] inline bool prune_move(QuiesceNode<Kind>& n, Move move, bool gives_check, int tried) {
    const Position& pos = n.pos;
    const bool discovered =
        gives_check && (pos.king_blockers(opponent(pos.side_to_move())) & board::square_bb(move_from(move)));
    if (discovered)
        return false;
    if (!gives_check && n.futility_base >= -(KnownWinValue - 1) && !pos.is_advanced_pawn_push(move)) {
        if (tried > FutileMovesTried)
            return true;
        const Value fv = n.futility_base + end_value(type_of(pos.piece_on(move_to(move))));
        if (fv <= n.alpha) {
            n.best_value = std::max(n.best_value, fv);
            return true;
        }
        if (n.futility_base <= n.alpha && !pos.exchange_at_least(move, 1)) {
            n.best_value = std::max(n.best_value, n.futility_base);
            return true;
        }
    }
    return !pos.exchange_at_least(move, 0);
}

// Searches the captures, promotions and checks in selector order; returns
// the move that raised alpha last (NoMove when none did).
template <NodeKind Kind>
[[gnu::always_inline]] inline Move search_moves(QuiesceNode<Kind>& n) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    HistoryTables& stats = thread.stats;
    const PieceSquareStats* follow_ups[6];
    follow_up_list(ss, follow_ups);
    MoveSelector mp(pos, n.tt_move, n.depth, &stats.quiet_stats, &stats.capture_stats, follow_ups,
                    move_to((ss - 1)->move_played));

    Move best_move = NoMove;
    int tried = 0;
    Move move;
    while ((move = mp.next_move()) != NoMove) {
        ++tried;
        const bool cap_or_promo = pos.is_capture_or_promotion(move);
        const bool gives_check = pos.move_gives_check(move);
        const Piece moved = pos.moved_piece(move);
        const Square to = move_to(move);
        if (!n.in_check && prune_move(n, move, gives_check, tried))
            continue;

        tt::prefetch(pos.predicted_key(move));
        if (!pos.is_legal(move)) {
            --tried;
            continue;
        }
        ss->move_played = move;
        ss->follow_up = &stats.follow_ups[n.in_check][cap_or_promo][moved][to];
        // Quiet checks and evasions that both follow-up tables dislike.
        if (!cap_or_promo && (*follow_ups[0])[moved][to] < 0 && (*follow_ups[1])[moved][to] < 0)
            continue;

        const StyleState saved = save_style(thread);
        PositionState st;
        pos.apply_move(move, st, gives_check);
        classify_style(thread, (ss + 1)->eval_static);
        const Value value = -quiesce<Kind>(pos, ss + 1, -n.beta, -n.alpha, n.depth - 1);
        pos.retract_move(move);
        restore_style(thread, saved);

        if (value > n.best_value) {
            n.best_value = value;
            if (value > n.alpha) {
                best_move = move;
                if (n.PvNode)
                    update_pv(ss->pv_buffer, move, (ss + 1)->pv_buffer);
                if (n.PvNode && value < n.beta)
                    n.alpha = value;
                else
                    break;
            }
        }
    }
    return best_move;
}

// Pawns that must remain for the opening variety to apply.
constexpr int VarietyMinPawns = 12;

// Opening variety: a small random bonus (up to the option's value) for
// balanced or better positions of the opening. Never on a mate score, which
// it could lift past the infinite bound.
template <NodeKind Kind>
[[gnu::always_inline]] inline void add_variety(QuiesceNode<Kind>& n) {
    const int variety = SearchSettings::opening_variety;
    if (variety && n.best_value + variety * PawnValueEg / 100 >= 0 && n.best_value < MateInMaxPly &&
        board::popcount(n.pos.type_pieces(Pawn)) > VarietyMinPawns)
        n.best_value += variety_rand(n.thread) % (variety + 1);
}

}  // namespace

template <NodeKind Kind>
Value quiesce(Position& pos, SearchFrame* ss, Value alpha, Value beta, Depth depth) {
    QuiesceNode<Kind> n{pos, ss, owner_of(pos), alpha, beta, depth, ss->ply, alpha};

    // The children's lines are collected here.
    Move pv[MaxPly + 1];
    if (n.PvNode) {
        (ss + 1)->pv_buffer = pv;
        ss->pv_buffer[0] = NoMove;
    }
    (ss + 1)->ply = n.ply + 1;
    ss->in_check = pos.checkers() != 0;
    n.in_check = ss->in_check;

    if (const Value v = draw_or_ply_limit(n); v != NoCutoff)
        return v;
    if (const Value v = probe_table(n); v != NoCutoff)
        return v;
    if (const Value v = stand_pat(n); v != NoCutoff)
        return v;
    const Move best_move = search_moves(n);
    add_variety(n);

    // No legal move while in check is mate; otherwise the result goes to the table.
    if (n.in_check && n.best_value == -InfiniteValue)
        return mated_in(n.ply);
    const Bound bound = n.best_value >= beta                     ? LowerBound
                        : n.PvNode && n.best_value > n.old_alpha ? ExactBound
                                                                 : UpperBound;
    tt::store(n.entry, n.key, to_table_value(n.best_value, n.ply), n.pv_hit, bound, n.table_depth, best_move,
              ss->eval_static);
    return n.best_value;
}

template Value quiesce<PrincipalNode>(Position&, SearchFrame*, Value, Value, Depth);
template Value quiesce<ScoutNode>(Position&, SearchFrame*, Value, Value, Depth);

}  // namespace orvane::search
