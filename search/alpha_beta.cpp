// Principal and scout alpha-beta search: table and tablebase probes, node pruning, extensions and reductions.
#include "search/alpha_beta.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "board/movegen.h"
#include "learning/learning.h"
#include "nnue/evaluate.h"
#include "platform/portable_math.h"
#include "search/history.h"
#include "search/iterative_deepening.h"
#include "search/move_order.h"
#include "search/node_helpers.h"
#include "search/quiescence.h"
#include "search/report.h"
#include "search/root_ranking.h"
#include "search/thread.h"
#include "search/time_manager.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tablebases/probe.h"

namespace orvane::search {

using board::Position;
using board::PositionState;

int ReductionTable[256];
NodeMarker NodeMarkers[1024];

namespace {

// Steps of the reduction table: (base + per-thread scale * ln threads) * ln(i + weight * ln i).
constexpr double ReductionBase = 22.0;
constexpr double ReductionThreadScale = 2;
constexpr double ReductionLogWeight = 0.25;

}  // namespace

void init_reductions(int threads) {
    ReductionTable[0] = 0;
    for (int i = 1; i < 256; ++i)
        ReductionTable[i] = int((ReductionBase + ReductionThreadScale * platform::portable_log(double(threads))) *
                                platform::portable_log(i + ReductionLogWeight * platform::portable_log(double(i))));
}

Value draw_value(const Thread& thread) {
    return -1 + 2 * Value(thread.nodes_count.load(std::memory_order_relaxed) & 1);
}

namespace {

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

// Root depth from which the trapped king zone counts (node futility, null move, reductions).
constexpr int KingDangerMinRootDepth = 11;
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
    if (n.root()) {
        const Thread& thread = n.thread;
        auto first = thread.root_candidates.begin() + thread.pv_index;
        auto last = thread.root_candidates.begin() + thread.pv_last;
        return std::find(first, last, move) == last;
    }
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

    tt::prefetch(pos.predicted_key(move));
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

// At the root every searched move keeps its score and line for the
// iteration; moves that fail low are marked unsearched.
template <NodeKind Kind>
[[gnu::always_inline]] inline void note_root_move(Node<Kind>& n, const MoveLoop& loop, Move move, Value value) {
    Thread& thread = n.thread;
    RootCandidate& rc = *std::find(thread.root_candidates.begin(), thread.root_candidates.end(), move);
    if (loop.moves_tried == 1 || value > n.alpha) {
        rc.score = value;
        rc.sel_depth_reached = thread.sel_depth;
        rc.line.resize(1);
        for (const Move* m = (n.ss + 1)->pv_buffer; m && *m != NoMove; ++m)
            rc.line.push_back(*m);
        if (loop.moves_tried > 1)
            thread.best_move_changes.fetch_add(1, std::memory_order_relaxed);
    } else {
        rc.score = -InfiniteValue;
    }
}

// The root reports the move it searches once the search has run this long.
constexpr int64_t CurrentMoveReportMs = 3000;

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
        ss->moves_tried = ++loop.moves_tried;
        if (n.root() && thread.thread_index == 0 && Time.elapsed() > CurrentMoveReportMs)
            Report.current_move(n.depth, move, loop.moves_tried + int(thread.pv_index), pos.is_chess960());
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
            note_root_move(n, loop, move, value);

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

template <NodeKind Kind>
Value alpha_beta(Position& pos, SearchFrame* ss, Value alpha, Value beta, Depth depth, bool cut_node) {
    Node<Kind> n(pos, ss, alpha, beta, depth, cut_node);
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
        reduce_without_table_move(n);
    }

    NodeClaim claim;
    MoveLoop loop;
    TriedMoves tried;
    if (const Value v = search_moves(n, loop, tried, claim); v != NoCutoff)
        return v;
    return finish_node(n, loop, tried);
}

template Value alpha_beta<PrincipalNode>(Position&, SearchFrame*, Value, Value, Depth, bool);
template Value alpha_beta<ScoutNode>(Position&, SearchFrame*, Value, Value, Depth, bool);

}  // namespace orvane::search
