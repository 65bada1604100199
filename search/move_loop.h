// The move loop of an alpha-beta node: pruning, extending, reducing and searching each move, and what the node
// keeps of them afterwards (statistics, table entry).
#pragma once

#include <algorithm>
#include <cstdlib>

#include "board/bitboard.h"
#include "board/position.h"
#include "search/alpha_beta.h"
#include "search/alpha_beta_node.h"
#include "search/history.h"
#include "search/move_order.h"
#include "search/node_helpers.h"
#include "search/root_bookkeeping.h"
#include "search/style.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search/worker_pool.h"

// Included only by alpha_beta.cpp, whose two node kinds inline every stage
// below: kept in a header of its own for reading, not for sharing.

namespace orvane::search {

namespace {

using board::PositionState;

// Capacities of the lists of tried moves that the statistics learn from.
constexpr int MaxQuietsTried = 64;
constexpr int MaxCapturesTried = 32;

// The moves of the loop that did not become best, for the statistics.
struct TriedMoves {
    Move quiets[MaxQuietsTried];
    Move captures[MaxCapturesTried];
    int quiet_count = 0;
    int capture_count = 0;
};

// State of the move loop between its moves.
struct MoveLoop {
    Move best_move = NoMove;
    int moves_tried = 0;
    int move_limit = 0;               // moves searched before the quiet ones are skipped
    bool move_count_pruning = false;  // the limit was reached: quiet moves are skipped
    bool singular_quiet = false;      // the table move, a quiet one, was found singular
    bool tt_capture = false;          // the table move is a capture or promotion
    bool marked = false;              // another thread searches this node right now
};

// One move of the loop.
struct MoveInfo {
    Move move;
    bool cap_or_promo;
    bool gives_check;
    Piece moved;
    Square to;
    Depth new_depth;
};

// Nodes nearer the root than this claim a node marker.
constexpr int MarkedMaxPly = 8;
// Quiet moves are skipped after (depth^2 + 3) / (2 - improving) moves, plus
// one per this much that the static evaluation beats beta.
constexpr int MoveLimitBase = 3;
constexpr Value MoveLimitEvalStep = 64;

// What the loop needs before its first move: the move limit, the table
// move's kind and the node marker.
template <NodeKind Kind>
[[gnu::always_inline]] inline void start_move_loop(Node<Kind>& n, MoveLoop& loop, NodeClaim& claim) {
    const Thread& thread = n.thread;
    loop.tt_capture = n.tt_move && n.pos.is_capture_or_promotion(n.tt_move);
    loop.move_limit = (n.depth * n.depth + MoveLimitBase) / (2 - n.improving);
    if (!n.in_check && !n.excluded && (n.PvNode || thread.style_code != 1 || thread.loose_balance))
        loop.move_limit += std::max(0, n.ss->eval_static - n.beta) / MoveLimitEvalStep;
    loop.marked = n.ply < MarkedMaxPly && mark_node(claim, thread, n.pos.key());
}

// The root searches only its own candidates of the current group; other
// nodes skip illegal moves and the move of a running singular test.
template <NodeKind Kind>
[[gnu::always_inline]] inline bool skip_move(Node<Kind>& n, Move move) {
    if (move == n.excluded)
        return true;
    if (n.root())
        return !in_root_group(n.thread, move);
    return !n.pos.is_legal(move);
}

// Captures and checks must not lose more than this per ply in the exchange.
constexpr int CaptureExchangeMarginPerPly = 221;
// Quiet moves both follow-up tables dislike are pruned up to this reduced
// depth (one more after a good or a first parent move).
constexpr int FollowUpPruneDepth = 3;
// Quiet futility: reduced depths below 7 (tight balance) or 3 qualify, with
// margin 283 + 170 per ply, unless the follow-up history reaches 27376.
constexpr int QuietFutilityDepthTight = 7;
constexpr int QuietFutilityDepth = 3;
constexpr Value QuietFutilityBase = 283;
constexpr Value QuietFutilityPerPly = 170;
constexpr int QuietFutilityHistoryLimit = 27376;
// Quiet moves may lose (29 - min(d, 18)) d^2 in the exchange at reduced depth d.
constexpr int QuietExchangeBase = 29;
constexpr int QuietExchangeMaxDepth = 18;

// Shallow pruning of one move: late quiet moves, captures the history
// dislikes, futile quiet moves, and moves that lose too much in the exchange.
// Skipped while the side has only pawns or every move so far loses, and at
// PV nodes unless loosely balanced (never at the root).
template <NodeKind Kind>
[[gnu::always_inline]] inline bool prune_move(Node<Kind>& n, MoveLoop& loop, const MoveInfo& m,
                                              const PieceSquareStats* const* follow_ups) {
    const Position& pos = n.pos;
    const SearchFrame* ss = n.ss;
    const Thread& thread = n.thread;
    if (!(pos.non_pawn_material(n.us) && n.best_value > -TablebaseWinInMaxPly &&
          (!n.PvNode || (!n.root() && thread.loose_balance))))
        return false;
    const Move move = m.move;
    const Piece moved = m.moved;
    const Square to = m.to;
    loop.move_count_pruning = loop.moves_tried >= loop.move_limit;
    int lmr_depth = m.new_depth - reduction(n.improving, n.depth, loop.moves_tried);
    if (m.cap_or_promo || m.gives_check) {
        if (!m.gives_check && lmr_depth < 1 && n.stats.capture_stats[moved][to][type_of(pos.piece_on(to))] < 0)
            return true;
        return !pos.exchange_at_least(move, -CaptureExchangeMarginPerPly * n.depth);
    }
    lmr_depth = std::max(lmr_depth, 0);
    if (lmr_depth <= FollowUpPruneDepth + ((ss - 1)->quiet_score > 0 || (ss - 1)->moves_tried == 1) &&
        (*follow_ups[0])[moved][to] < 0 && (*follow_ups[1])[moved][to] < 0)
        return true;
    if (lmr_depth < (thread.tight_balance ? QuietFutilityDepthTight : QuietFutilityDepth) && !n.in_check &&
        ss->eval_static + QuietFutilityBase + QuietFutilityPerPly * lmr_depth <= n.alpha &&
        (*follow_ups[0])[moved][to] + (*follow_ups[1])[moved][to] + (*follow_ups[3])[moved][to] +
                (*follow_ups[5])[moved][to] / 2 <
            QuietFutilityHistoryLimit)
        return true;
    return !pos.exchange_at_least(
        move, -(QuietExchangeBase - std::min(lmr_depth, QuietExchangeMaxDepth)) * lmr_depth * lmr_depth);
}

// The singular test runs at nodes deeper than this, on a table entry at most this much shallower.
constexpr Depth SingularMinDepth = 7;
constexpr Depth SingularTableDepthSlack = 3;

// Singular extension: when every other move fails clearly below the table
// value in a reduced search, the table move alone holds the node and is
// extended. When the others beat beta too, the node is cut (multi-cut).
// Returns the cut's value, or NoCutoff with `extension` set.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value singular_extension(Node<Kind>& n, MoveLoop& loop, Move move, int& extension) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    const Depth depth = n.depth;
    const bool former_pv = !n.PvNode && ss->was_pv;
    const Value sbeta = n.tt_value - (former_pv + 4) * depth / 2;
    const Depth sdepth = (depth - 1 + 3 * former_pv) / 2;
    ss->singular_skip = move;
    Value v = alpha_beta<ScoutNode>(pos, ss, sbeta - 1, sbeta, sdepth, n.PvNode ? false : n.cut_node);
    ss->singular_skip = NoMove;
    if (v < sbeta) {
        extension = 1;
        loop.singular_quiet = !loop.tt_capture;
    } else if (sbeta >= n.beta) {
        return sbeta;
    } else if (n.tt_value >= n.beta) {
        ss->singular_skip = move;
        v = alpha_beta<ScoutNode>(pos, ss, n.beta - 1, n.beta, (depth + 3) / 2, n.PvNode ? false : n.cut_node);
        ss->singular_skip = NoMove;
        if (v >= n.beta)
            return n.beta;
    }
    return NoCutoff;
}

// The replies to the capture of a piece are extended once this little non-pawn material is left.
constexpr Value CaptureExtensionMaxMaterial = 2553;
// Near the fifty-move limit an irreversible table move is extended by two plies.
constexpr int FiftyMoveExtensionHalfmoves = 81;

// Extensions: the singular table move, checks that do not lose material or
// are discovered, and the replies to the capture of a piece in the endgame.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value extend_move(Node<Kind>& n, MoveLoop& loop, MoveInfo& m) {
    const Position& pos = n.pos;
    const Move move = m.move;
    int extension = 0;
    if (n.depth >= SingularMinDepth && move == n.tt_move && !n.root() && !n.excluded &&
        std::abs(n.tt_value) < KnownWinValue && (n.tt_bound & LowerBound) &&
        n.tt_depth >= n.depth - SingularTableDepthSlack) {
        if (const Value v = singular_extension(n, loop, move, extension); v != NoCutoff)
            return v;
    } else if (m.gives_check && ((pos.king_blockers(opponent(n.us)) & board::square_bb(move_from(move))) ||
                                 pos.exchange_at_least(move, 0))) {
        extension = 1;
    } else if (end_value(type_of(pos.captured())) > PawnValueEg &&
               pos.non_pawn_material() < CaptureExtensionMaxMaterial) {
        extension = 1;
    }
    if (move == n.tt_move && pos.halfmove_clock() >= FiftyMoveExtensionHalfmoves &&
        (m.cap_or_promo || type_of(m.moved) == Pawn))
        extension = 2;
    m.new_depth += extension;
    return NoCutoff;
}

// Late-move reductions apply from this depth; at the root after this many moves.
constexpr Depth LmrMinDepth = 3;
constexpr int LmrRootMovesTried = 3;
// Hit rates (of 4 194 304) above which promising captures are not reduced,
// and other moves are reduced one ply less.
constexpr uint64_t LmrSkipHitAverage = 1748991;
constexpr uint64_t LmrLessHitAverage = 2084864;
// Child evaluations beyond this (with a deep root) let a trapped king zone reduce less.
constexpr Value LmrKingDangerEval = 143;
// After a parent that tried more moves than this, moves reduce one ply less
// (captures below depth 12 two).
constexpr int LmrParentMovesTried = 13;
constexpr Depth LmrParentCaptureDepth = 12;
// Captures reduce one ply more below depth 8 after two moves, and when even
// 213 per ply over their value leaves them below alpha.
constexpr Depth LmrShallowCaptureDepth = 8;
constexpr Value LmrCaptureMarginPerPly = 213;
// Quiet moves: the history score is offset by 5287 and reduces one ply per
// 14884; the bounds compare this move's score with the parent's.
constexpr int LmrQuietScoreOffset = 5287;
constexpr int LmrGoodQuietScore = -106;
constexpr int LmrParentBadQuietScore = -104;
constexpr int LmrParentGoodQuietScore = -119;
constexpr int LmrBadQuietScore = -140;
constexpr int LmrQuietScoreStep = 14884;

// Plies by which a late move is reduced: the table's value adjusted by what
// the node, the move and the history say. Quiet moves also record their
// history score in the frame. Called with the move made.
template <NodeKind Kind>
[[gnu::always_inline]] inline int late_move_reduction(Node<Kind>& n, const MoveLoop& loop, const MoveInfo& m,
                                                      bool promising_capture, Value captured_value,
                                                      const PieceSquareStats* const* follow_ups) {
    const Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    const Thread& thread = n.thread;
    const Depth depth = n.depth;
    const Move move = m.move;
    const Piece moved = m.moved;
    const Square to = m.to;
    int r = reduction(n.improving, depth, loop.moves_tried) -
            (!promising_capture && thread.hit_average > LmrLessHitAverage);
    r += loop.marked;
    r -= 2 * ss->was_pv;
    if (thread.root_depth >= KingDangerMinRootDepth && std::abs((ss + 1)->eval_static) > LmrKingDangerEval)
        r -= pos.king_zone_trapped();
    if (loop.move_count_pruning && (n.PvNode || !ss->was_pv))
        r += 1;
    if ((ss - 1)->moves_tried > LmrParentMovesTried)
        r -= 1 + (depth < LmrParentCaptureDepth && m.cap_or_promo);
    r -= loop.singular_quiet;
    if (m.cap_or_promo) {
        r += depth < LmrShallowCaptureDepth && loop.moves_tried > 2;
        r += !m.gives_check && ss->eval_static + captured_value + LmrCaptureMarginPerPly * depth <= n.alpha;
        return r;
    }
    r += loop.tt_capture;
    if (!n.PvNode && n.cut_node)
        r += 2;
    else if (move_kind(move) == NormalMove && !pos.exchange_at_least(make_move(to, move_from(move)), 0))
        r -= 1 + ss->was_pv + (type_of(moved) != Pawn);
    ss->quiet_score = n.stats.quiet_stats[n.us][from_to(move)] + (*follow_ups[0])[moved][to] +
                      (*follow_ups[1])[moved][to] + (*follow_ups[3])[moved][to] - LmrQuietScoreOffset;
    if (ss->quiet_score >= LmrGoodQuietScore && (ss - 1)->quiet_score < LmrParentBadQuietScore)
        r -= 1;
    else if ((ss - 1)->quiet_score >= LmrParentGoodQuietScore && ss->quiet_score < LmrBadQuietScore)
        r += 1;
    r -= ss->quiet_score / LmrQuietScoreStep;
    return r;
}

// Makes the move and searches it: a reduced zero-window search for late
// moves, a full-depth zero-window search when that is needed or beats
// alpha, and a full-window search for the first move of a PV node and for
// moves that beat alpha there. Returns the move's value with the move undone.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value search_move(Node<Kind>& n, const MoveLoop& loop, const MoveInfo& m,
                                                const PieceSquareStats* const* follow_ups, Move* pv) {
    constexpr bool PvNode = Node<Kind>::PvNode;
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    const Move move = m.move;
    const Depth new_depth = m.new_depth;

    ss->move_played = move;
    ss->follow_up = &n.stats.follow_ups[n.in_check][m.cap_or_promo][m.moved][m.to];
    const StyleState saved = save_style(thread);
    PositionState st;
    pos.apply_move(move, st, m.gives_check);
    classify_style(thread, (ss + 1)->eval_static);
    const Value captured_value = end_value(type_of(pos.captured()));

    Value value = -InfiniteValue;
    bool full_search;
    bool reduced = false;
    if (n.depth >= LmrMinDepth && !thread.full_depth && loop.moves_tried > std::max(1, n.learned_count) &&
        (!n.root() || loop.moves_tried > LmrRootMovesTried)) {
        // A capture that may win material, at a node that is not expected to cut.
        const bool promising_capture = m.cap_or_promo && !loop.move_count_pruning &&
                                       ss->eval_static + captured_value > n.alpha && (PvNode || !n.cut_node);
        if (promising_capture && thread.hit_average > LmrSkipHitAverage) {
            full_search = !PvNode || loop.moves_tried > 1 || thread.full_depth;
        } else {
            const int r = late_move_reduction(n, loop, m, promising_capture, captured_value, follow_ups);
            const Depth d = std::clamp(new_depth - r, 1, new_depth);
            value = -alpha_beta<ScoutNode>(pos, ss + 1, -(n.alpha + 1), -n.alpha, d, true);
            full_search = value > n.alpha && d != new_depth;
            reduced = true;
        }
    } else {
        full_search = !PvNode || loop.moves_tried > 1 || thread.full_depth;
    }

    if (full_search) {
        value = -alpha_beta<ScoutNode>(pos, ss + 1, -(n.alpha + 1), -n.alpha, new_depth, PvNode ? true : !n.cut_node);
        // A reduced quiet move that had to be searched again teaches the follow-up tables.
        if (reduced && !m.cap_or_promo) {
            int bonus = value > n.alpha ? history_bonus(new_depth) : -history_bonus(new_depth);
            if (move == ss->killer[0])
                bonus += bonus / 4;
            adjust_follow_ups(ss, m.moved, m.to, bonus);
        }
    }

    if (PvNode && (loop.moves_tried == 1 || (value > n.alpha && (n.root() || value < n.beta)))) {
        (ss + 1)->pv_buffer = pv;
        pv[0] = NoMove;
        value = -alpha_beta<PrincipalNode>(pos, ss + 1, -n.beta, -n.alpha, new_depth, false);
    }

    pos.retract_move(move);
    restore_style(thread, saved);
    return value;
}

// The move loop: the moves in selector order, each pruned, extended,
// searched and scored. Returns the node's value when the loop ends it early
// (a stop or a multi-cut), otherwise NoCutoff with the loop's results.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value search_moves(Node<Kind>& n, MoveLoop& loop, TriedMoves& tried, NodeClaim& claim) {
    constexpr bool PvNode = Node<Kind>::PvNode;
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    HistoryTables& stats = n.stats;
    const PieceSquareStats* follow_ups[6];
    follow_up_list(ss, follow_ups);
    const Move counter_move = stats.reply_moves[pos.piece_on(n.prev_sq)][n.prev_sq];
    MoveSelector mp(pos, n.tt_move, n.depth, &stats.quiet_stats, &stats.early_stats, &stats.capture_stats, follow_ups,
                    counter_move, ss->killer, n.ply);
    start_move_loop(n, loop, claim);
    Move pv[MaxPly + 1];

    Move move;
    while ((move = mp.next_move(loop.move_count_pruning)) != NoMove) {
        if (skip_move(n, move))
            continue;
        // Fetching the child's table cluster takes longer than making the
        // move: ask for it before the pruning tests.
        tt::prefetch(pos.predicted_key(move));
        ss->moves_tried = ++loop.moves_tried;
        if (n.root())
            report_current_move(thread, pos, n.depth, move, loop.moves_tried);
        if (PvNode)
            (ss + 1)->pv_buffer = nullptr;

        MoveInfo m{move,
                   pos.is_capture_or_promotion(move),
                   pos.move_gives_check(move),
                   pos.moved_piece(move),
                   move_to(move),
                   n.depth - 1};
        if (!thread.full_depth) {
            if (prune_move(n, loop, m, follow_ups))
                continue;
            if (const Value v = extend_move(n, loop, m); v != NoCutoff)
                return v;
        }

        const Value value = search_move(n, loop, m, follow_ups, pv);
        if (stop_seen(thread)) {
            restore_style(thread, NeutralStyle);
            return 0;
        }
        if (n.root())
            note_root_move(thread, move, value, loop.moves_tried == 1, value > n.alpha, (ss + 1)->pv_buffer);

        if (value > n.best_value) {
            n.best_value = value;
            if (value > n.alpha) {
                loop.best_move = move;
                if (PvNode && !n.root())
                    update_pv(ss->pv_buffer, move, (ss + 1)->pv_buffer);
                if (PvNode && value < n.beta) {
                    n.alpha = value;
                } else {
                    ss->quiet_score = 0;
                    break;
                }
            }
        }

        if (move != loop.best_move) {
            if (m.cap_or_promo) {
                if (tried.capture_count < MaxCapturesTried)
                    tried.captures[tried.capture_count++] = move;
            } else if (tried.quiet_count < MaxQuietsTried) {
                tried.quiets[tried.quiet_count++] = move;
            }
        }
    }
    return NoCutoff;
}

// After a fail low, the parent's move counts as a refutation from this depth.
constexpr Depth FailLowBonusMinDepth = 3;
// Nodes deeper than this take the parent's PV flag after a fail low, and otherwise keep theirs only
// while the child searched last has one.
constexpr Depth PvFlagMinDepth = 4;

// After the loop: mate or stalemate, the statistics of the best move (or of
// the parent's move after a fail low), the PV flag, and the table entry.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value finish_node(Node<Kind>& n, const MoveLoop& loop, const TriedMoves& tried) {
    const Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    const Depth depth = n.depth;
    Value best_value = n.best_value;
    if (!loop.moves_tried)
        best_value = n.excluded ? n.alpha : n.in_check ? mated_in(n.ply) : 0;
    else if (loop.best_move)
        record_best_move_stats(n.stats, pos, ss, loop.best_move, best_value, n.beta, n.prev_sq, tried.quiets,
                               tried.quiet_count, tried.captures, tried.capture_count, depth);
    else if ((n.PvNode || depth >= FailLowBonusMinDepth) && !pos.captured())
        adjust_follow_ups(ss - 1, pos.piece_on(n.prev_sq), n.prev_sq, history_bonus(depth));

    if (n.PvNode)
        best_value = std::min(best_value, n.max_value);

    if (best_value <= n.alpha)
        ss->was_pv = ss->was_pv || ((ss - 1)->was_pv && depth >= PvFlagMinDepth);
    else if (depth >= PvFlagMinDepth)
        ss->was_pv = ss->was_pv && (ss + 1)->was_pv;

    if (!n.excluded && !(n.root() && n.thread.pv_index > 0)) {
        const Bound bound = best_value >= n.beta ? LowerBound : n.PvNode && loop.best_move ? ExactBound : UpperBound;
        tt::store(n.entry, n.key, to_table_value(best_value, n.ply), ss->was_pv, bound, depth, loop.best_move,
                  ss->eval_static);
    }
    return best_value;
}

}  // namespace
}  // namespace orvane::search
