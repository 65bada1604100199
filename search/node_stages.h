// The stages of an alpha-beta node before its moves: entry, frames, table, learning and tablebase probes, the
// static evaluation and the node pruning (razoring, futility, null move, ProbCut).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "board/movegen.h"
#include "board/position.h"
#include "learning/learning.h"
#include "nnue/evaluate.h"
#include "search/alpha_beta.h"
#include "search/alpha_beta_node.h"
#include "search/history.h"
#include "search/iterative_deepening.h"
#include "search/move_order.h"
#include "search/node_helpers.h"
#include "search/quiescence.h"
#include "search/root_ranking.h"
#include "search/style.h"
#include "search/thread.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tablebases/probe.h"

// Included only by alpha_beta.cpp, whose two node kinds inline every stage
// below: kept in a header of its own for reading, not for sharing.

namespace orvane::search {

namespace {

using board::PositionState;

// Depth up to which a scout node tells the evaluation that it is shallow.
constexpr Depth ShallowNodeDepth = 7;
// Reversible plies a game needs before it can repeat a position.
constexpr int CycleMinHalfmoves = 3;

// On entry: the evaluation's shallow-node flag, and a position the game can
// return to scores as a draw, which may already settle the window.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value enter_node(Node<Kind>& n) {
    n.pos.shallow_node = !n.PvNode && n.depth <= ShallowNodeDepth;
    n.cycle = !n.root() && n.pos.halfmove_clock() >= CycleMinHalfmoves && n.pos.upcoming_repetition(n.ply);
    if (n.cycle && n.alpha < 0) {
        n.alpha = draw_value(n.thread);
        if (n.alpha >= n.beta)
            return n.alpha;
    }
    return NoCutoff;
}

// Sets up this frame and the children's, and checks the clock; ends the
// node on a stop, a draw by rule, the ply limit or a mate-distance cut.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value set_up_frames(Node<Kind>& n) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    const int ply = n.ply;
    n.us = pos.side_to_move();
    ss->in_check = pos.checkers() != 0;
    n.in_check = ss->in_check;
    ss->moves_tried = 0;
    if (thread.thread_index == 0)
        time_check(static_cast<MainThread&>(thread));
    if (n.PvNode)
        thread.sel_depth = std::max(thread.sel_depth, ply + 1);

    if (!n.root()) {
        if (stop_seen(thread) || pos.draw_by_rule(ply) || ply > MaxPly - 1) {
            Value v = (ply > MaxPly - 1 && !n.in_check) ? nnue::evaluate_position(pos) : draw_value(thread);
            classify_style(thread, v);
            return v;
        }
        n.alpha = std::max(mated_in(ply), n.alpha);
        n.beta = std::min(mate_in(ply + 1), n.beta);
        if (n.alpha >= n.beta)
            return n.alpha;
    }

    (ss + 1)->ply = ply + 1;
    (ss + 1)->was_pv = false;
    (ss + 1)->singular_skip = NoMove;
    (ss + 2)->killer[0] = (ss + 2)->killer[1] = NoMove;
    if (!n.PvNode)
        (ss + 2)->quiet_score = 0;
    else if (!n.root())
        (ply == 1 ? ss + 3 : ss + 2)->quiet_score = 0;
    n.prev_sq = move_to((ss - 1)->move_played);
    n.excluded = ss->singular_skip;
    return NoCutoff;
}

// A parent's move among its first this many is an early move, which a cut-off here blames.
constexpr int EarlyRefutationMoves = 2;

// A move that settled this node from the table or the learning file: a
// cut-off rewards it (and blames the parent's early quiet move); a fail-low
// penalises it.
template <NodeKind Kind>
[[gnu::always_inline]] inline void update_stats_on_cutoff(Node<Kind>& n, Move move, Value value) {
    const Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    if (value >= n.beta) {
        if (!pos.is_capture_or_promotion(move))
            reward_quiet_move(n.stats, pos, ss, move, history_bonus(n.depth), n.depth);
        if ((ss - 1)->moves_tried <= EarlyRefutationMoves && !pos.captured())
            adjust_follow_ups(ss - 1, pos.piece_on(n.prev_sq), n.prev_sq, -history_bonus(n.depth + 1));
    } else if (!pos.is_capture_or_promotion(move)) {
        const int penalty = -history_bonus(n.depth);
        apply_bonus(n.stats.quiet_stats[n.us][from_to(move)], penalty, HistoryDivisor);
        adjust_follow_ups(ss, pos.moved_piece(move), move_to(move), penalty);
    }
}

// The early-ply statistics learn from PV nodes this deep and this near the root.
constexpr Depth EarlyStatsMinDepth = 13;
constexpr int EarlyStatsMaxPly = 4;
constexpr Depth EarlyStatsBonusDepthOffset = 5;
// The running hit rate: each node adds this for a hit and keeps (window - 1) / window of the rest.
constexpr uint64_t HitAverageHitWeight = 1024;
constexpr uint64_t HitAverageWindow = 4096;
// A table or learned value is not trusted once the fifty-move counter reaches this.
constexpr int TrustedHalfmovesBelow = 90;

// Reads the table entry, keeps the hit rate and the early-ply statistics,
// and returns the entry's value when its bound and depth settle a scout node.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value probe_table(Node<Kind>& n) {
    const Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    n.key = pos.key();
    if (n.excluded)
        n.key ^= uint64_t(n.excluded) * SingularKeyMultiplier + SingularKeyIncrement;
    bool hit;
    n.entry = tt::lookup(n.key, hit);
    n.hit = hit;
    ss->hash_hit = hit;
    n.tt_value = hit ? from_table_value(n.entry->value(), n.ply, pos.halfmove_clock()) : NoValue;
    n.tt_depth = n.entry->depth();
    n.tt_bound = n.entry->bound();
    n.tt_eval = n.entry->eval();
    n.tt_move = n.root() ? thread.root_candidates[thread.pv_index].line[0] : hit ? n.entry->move() : NoMove;
    if (!n.excluded)
        ss->was_pv = n.PvNode || (hit && n.entry->is_pv());

    // The move that led to a PV node near the root, for the early-ply statistics.
    if (n.depth >= EarlyStatsMinDepth && ss->was_pv && !pos.captured() && n.ply <= EarlyStatsMaxPly &&
        is_valid_move((ss - 1)->move_played))
        apply_bonus(n.stats.early_stats[n.ply - 1][from_to((ss - 1)->move_played)],
                    history_bonus(n.depth - EarlyStatsBonusDepthOffset), HistoryDivisor);

    thread.hit_average =
        HitAverageHitWeight * uint64_t(hit) + (thread.hit_average * (HitAverageWindow - 1)) / HitAverageWindow;

    if (!n.PvNode && hit && (thread.loose_balance || !n.cycle) && n.tt_depth >= n.depth && n.tt_value != NoValue &&
        (n.tt_bound & (n.tt_value >= n.beta ? LowerBound : UpperBound))) {
        if (n.tt_move)
            update_stats_on_cutoff(n, n.tt_move, n.tt_value);
        if (pos.halfmove_clock() < TrustedHalfmovesBelow)
            return n.tt_value;
    }
    return NoCutoff;
}

// The learning file supplies a move when the table has none, and, when it
// was searched at least as deep, a score that may settle a scout node or
// steer the pruning below.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value probe_learning(Node<Kind>& n) {
    if (n.excluded)
        return NoCutoff;
    const learning::PositionExperience* exp = learning::probe_learning(n.pos.key(), SearchSettings::learning_enabled);
    if (!exp)
        return NoCutoff;
    const Move learned_move = Move(exp->best.move & 0xFFFF);  // the file holds 32 bits
    if (!n.tt_move)
        n.tt_move = learned_move;
    if (exp->best.depth < n.depth)
        return NoCutoff;
    n.learned_deep = true;
    n.learned_count = int(exp->moves.size());
    n.learned_score = exp->best.score;
    if (n.learned_score == NoValue)
        return NoCutoff;
    if (!n.PvNode) {
        if (learned_move)
            update_stats_on_cutoff(n, learned_move, n.learned_score);
        if (n.pos.halfmove_clock() < TrustedHalfmovesBelow)
            return n.learned_score;
        n.learned_below_alpha = n.learned_score < n.alpha;
    } else {
        n.learned_below_alpha = n.learned_score < n.alpha;
        n.force_improving = n.alpha < n.learned_score && n.learned_score < n.beta;
    }
    return NoCutoff;
}

// Plies added to the depth of a stored tablebase result.
constexpr Depth TablebaseStoreDepthBonus = 6;

// A position within the tablebases' reach gets its exact result: it ends
// the node when it settles the window, and otherwise bounds a PV node.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value probe_tablebases(Node<Kind>& n) {
    Position& pos = n.pos;
    Thread& thread = n.thread;
    const int ply = n.ply;
    if (n.root() || !probe_piece_limit)
        return NoCutoff;
    const int pieces = board::popcount(pos.pieces());
    if (!(pieces <= probe_piece_limit && (pieces < probe_piece_limit || n.depth >= probe_depth_limit) &&
          pos.halfmove_clock() == 0 && !pos.castling_rights()))
        return NoCutoff;
    tablebases::ProbeStatus state;
    int w = tablebases::probe_wdl_position(pos, state);
    if (thread.thread_index == 0)
        static_cast<MainThread&>(thread).call_countdown = 0;
    if (state == tablebases::ProbeFailed)
        return NoCutoff;

    thread.tb_hits_count.fetch_add(1, std::memory_order_relaxed);
    const int d = count_fifty_moves ? 1 : 0;
    Value v;
    Bound b;
    if (w < -d) {
        v = ply - (MateInMaxPly - 1);
        b = UpperBound;
    } else if (w > d) {
        v = (MateInMaxPly - 1) - ply;
        b = LowerBound;
    } else {
        v = 2 * d * w;
        b = ExactBound;
    }
    if (b == ExactBound || (b == LowerBound ? v >= n.beta : v <= n.alpha)) {
        tt::store(n.entry, n.key, to_table_value(v, ply), n.ss->was_pv, b,
                  std::min(MaxPly - 1, n.depth + TablebaseStoreDepthBonus), NoMove, NoValue);
        return v;
    }
    if (n.PvNode) {
        if (b == LowerBound) {
            n.best_value = v;
            n.alpha = std::max(n.alpha, n.best_value);
        } else {
            n.max_value = v;
        }
    }
    return NoCutoff;
}

// The static evaluation, sharpened by the table's bound (a new one goes to
// the table), and whether it rose since our previous move, which the pruning
// margins and the move limit take into account. None in check.
template <NodeKind Kind>
[[gnu::always_inline]] inline void evaluate_node(Node<Kind>& n) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    if (n.in_check) {
        ss->eval_static = n.eval = NoValue;
        n.improving = false;
        restore_style(thread, InCheckStyle);
        return;
    }
    if (n.hit) {
        ss->eval_static = n.eval = n.tt_eval != NoValue ? n.tt_eval : nnue::evaluate_position(pos);
        if (n.eval == 0)
            n.eval = draw_value(thread);
        if (n.tt_value != NoValue && (n.tt_bound & (n.tt_value > n.eval ? LowerBound : UpperBound)))
            n.eval = n.tt_value;
    } else if (n.learned_deep) {
        if (n.learned_score != NoValue) {
            ss->eval_static = n.eval = n.learned_score;
        } else {
            ss->eval_static = n.eval = nnue::evaluate_position(pos);
            if (n.eval == 0)
                n.eval = draw_value(thread);
        }
    } else {
        n.eval =
            (ss - 1)->move_played == NullMove ? NullMoveTempo - (ss - 1)->eval_static : nnue::evaluate_position(pos);
        ss->eval_static = n.eval;
        tt::store(n.entry, n.key, NoValue, ss->was_pv, NoBound, NoDepth, NoMove, n.eval);
    }
    classify_style(thread, n.eval);

    if (n.force_improving)
        n.improving = true;
    else if ((ss - 2)->eval_static == NoValue)
        n.improving = (ss - 4)->eval_static == NoValue || (ss - 4)->eval_static < ss->eval_static;
    else
        n.improving = (ss - 2)->eval_static < ss->eval_static;
}

// How far below alpha the evaluation of a depth-1 node must be to drop into the quiescence search.
constexpr Value RazorMargin = 510;

// Razoring: a frontier node far below alpha is unlikely to recover with one
// quiet move, so its captures decide.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value razor(Node<Kind>& n) {
    if (n.depth == 1 && !n.root() && (n.thread.loose_balance || !n.cycle) && n.eval <= n.alpha - RazorMargin)
        return quiesce<Kind>(n.pos, n.ss, n.alpha, n.beta, 0);
    return NoCutoff;
}

// The static null move prunes nodes up to this depth, with this margin per ply.
constexpr Depth FutilityMaxDepth = 7;
constexpr Value FutilityMargin = 223;

// Futility of the node (static null move): a shallow node whose evaluation
// beats beta by a margin per ply is expected to hold. Not with a trapped
// king zone (at scout nodes unless tightly balanced), nor at tightly
// balanced PV nodes.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value futility_prune(Node<Kind>& n) {
    const Thread& thread = n.thread;
    n.king_danger = thread.root_depth >= KingDangerMinRootDepth && n.pos.king_zone_trapped();
    const bool kd = n.king_danger;
    const bool futility_allowed = n.PvNode ? (!thread.tight_balance && !kd) : !(kd && !thread.tight_balance);
    if (futility_allowed && n.depth <= FutilityMaxDepth &&
        n.eval - FutilityMargin * (n.depth - n.improving) >= n.beta && n.eval < KnownWinValue)
        return n.eval;
    return NoCutoff;
}

// The null move needs the parent's move to have a quiet score no higher than this.
constexpr int NullMoveMaxParentQuietScore = 22976;
// The static evaluation must reach beta - 30 depth - 28 improving + 84 was_pv + 182.
constexpr int NullMoveEvalDepthScale = 30;
constexpr int NullMoveEvalImprovingMargin = 28;
constexpr int NullMoveEvalPvMargin = 84;
constexpr int NullMoveEvalBase = 182;
// Fewer legal moves than this, in a position not even loosely balanced, suggest zugzwang: no null move.
constexpr int NullMoveMinLegalMoves = 6;
// Reduction R = (85 depth + 982) / 256 + min((eval - beta) / 192, 3).
constexpr int NullMoveDepthScale = 85;
constexpr int NullMoveReductionBase = 982;
constexpr int NullMoveReductionUnit = 256;
constexpr Value NullMoveEvalStep = 192;
constexpr int NullMoveMaxEvalReduction = 3;
// Null-move cut-offs below this depth are trusted without a verification search.
constexpr Depth NullMoveVerifyDepth = 13;

// Null move: if passing still leaves us above beta after a reduced search,
// a real move will too. Deep results are verified by a search without null
// moves for our side on the next plies, which guards against zugzwang.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value null_move(Node<Kind>& n) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    const Depth depth = n.depth;
    const Value beta = n.beta;
    const bool kd = n.king_danger;
    const bool null_allowed = n.PvNode ? !(thread.tight_balance || kd)
                                       : !((thread.tight_balance && n.excluded) || (kd && !thread.tight_balance));
    if (!(null_allowed && (n.ply >= thread.verify_min_ply || n.us != thread.verify_color) &&
          (ss - 1)->move_played != NullMove && (ss - 1)->quiet_score <= NullMoveMaxParentQuietScore && n.eval >= beta &&
          n.eval >= ss->eval_static &&
          ss->eval_static >= beta - NullMoveEvalDepthScale * depth - NullMoveEvalImprovingMargin * n.improving +
                                 NullMoveEvalPvMargin * ss->was_pv + NullMoveEvalBase &&
          pos.non_pawn_material(n.us) && (thread.loose_balance || !n.cycle) && !n.learned_below_alpha &&
          !(!thread.loose_balance && thread.root_depth >= KingDangerMinRootDepth &&
            board::LegalMoveList(pos).size() < NullMoveMinLegalMoves)))
        return NoCutoff;

    const int R = (NullMoveDepthScale * depth + NullMoveReductionBase) / NullMoveReductionUnit +
                  std::min((n.eval - beta) / NullMoveEvalStep, NullMoveMaxEvalReduction);
    ss->move_played = NullMove;
    ss->follow_up = sentinel_follow_up(n.stats);
    const StyleState saved = save_style(thread);
    PositionState st;
    pos.apply_null_move(st);
    classify_style(thread, (ss + 1)->eval_static);
    Value v = -alpha_beta<ScoutNode>(pos, ss + 1, -beta, -beta + 1, depth - R, !n.cut_node);
    pos.retract_null_move();
    restore_style(thread, saved);
    if (v < beta)
        return NoCutoff;

    // A proven win is not trusted from a null move: beta stands in for it.
    const Value result = v >= TablebaseWinInMaxPly ? beta : v;
    if (thread.verify_min_ply || (std::abs(beta) < KnownWinValue && depth < NullMoveVerifyDepth))
        return result;
    thread.verify_min_ply = n.ply + 3 * (depth - R) / 4;
    thread.verify_color = n.us;
    Value w = alpha_beta<ScoutNode>(pos, ss, beta - 1, beta, depth - R, false);
    thread.verify_min_ply = 0;
    return w >= beta ? result : NoCutoff;
}

// ProbCut searches nodes deeper than this, against beta + 176 - 49 improving.
constexpr Depth ProbCutMinDepth = 5;
constexpr Value ProbCutMargin = 176;
constexpr Value ProbCutImprovingMargin = 49;
// A table entry this much shallower than the node already answers the ProbCut test.
constexpr Depth ProbCutTableDepthSlack = 3;
// The shallow search is this much shallower than the node.
constexpr Depth ProbCutDepthReduction = 4;
// Captures tried: this many, twice as many at an expected cut node.
constexpr int ProbCutMaxMoves = 2;

// ProbCut: a capture that beats beta by a margin in a shallow search will
// very probably beat beta in the full one.
template <NodeKind Kind>
[[gnu::always_inline]] inline Value probcut(Node<Kind>& n) {
    Position& pos = n.pos;
    SearchFrame* ss = n.ss;
    Thread& thread = n.thread;
    const Depth depth = n.depth;
    if (n.PvNode || n.learned_below_alpha || depth < ProbCutMinDepth || std::abs(n.beta) >= TablebaseWinInMaxPly)
        return NoCutoff;
    const Value pbeta = n.beta + ProbCutMargin - ProbCutImprovingMargin * n.improving;
    const bool deep_hit = n.hit && n.tt_depth >= depth - ProbCutTableDepthSlack && n.tt_value != NoValue;
    if (deep_hit && n.tt_value < pbeta)
        return NoCutoff;
    if (deep_hit && n.tt_value >= pbeta && n.tt_move && pos.is_capture_or_promotion(n.tt_move))
        return pbeta;

    MoveSelector mp(pos, n.tt_move, pbeta - ss->eval_static, &n.stats.capture_stats);
    const bool saved_pv = ss->was_pv;
    ss->was_pv = false;
    int count = 0;
    Move move;
    while (count < ProbCutMaxMoves + ProbCutMaxMoves * n.cut_node && (move = mp.next_move()) != NoMove) {
        if (move == n.excluded || !pos.is_legal(move))
            continue;
        ++count;
        const Piece pc = pos.moved_piece(move);
        ss->move_played = move;
        ss->follow_up = &n.stats.follow_ups[n.in_check][1][pc][move_to(move)];
        const StyleState saved = save_style(thread);
        PositionState st;
        pos.apply_move(move, st);
        classify_style(thread, (ss + 1)->eval_static);
        Value v = -quiesce<ScoutNode>(pos, ss + 1, -pbeta, -pbeta + 1, 0);
        if (v >= pbeta)
            v = -alpha_beta<ScoutNode>(pos, ss + 1, -pbeta, -pbeta + 1, depth - ProbCutDepthReduction, !n.cut_node);
        pos.retract_move(move);
        restore_style(thread, saved);
        if (v >= pbeta) {
            if (!deep_hit)
                tt::store(n.entry, n.key, to_table_value(v, n.ply), saved_pv, LowerBound,
                          depth - ProbCutTableDepthSlack, move, ss->eval_static);
            return v;
        }
    }
    ss->was_pv = saved_pv;
    return NoCutoff;
}

// PV nodes deeper than this without a table move search this much shallower.
constexpr Depth NoTableMoveMinDepth = 6;
constexpr Depth NoTableMoveReduction = 2;

// A PV node the table knows nothing of is probably not worth its full depth.
template <NodeKind Kind>
[[gnu::always_inline]] inline void reduce_without_table_move(Node<Kind>& n) {
    if (n.PvNode && n.depth >= NoTableMoveMinDepth && !n.tt_move)
        n.depth -= NoTableMoveReduction;
}

}  // namespace
}  // namespace orvane::search
