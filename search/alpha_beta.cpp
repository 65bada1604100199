// Principal and scout alpha-beta search with pruning, reductions and extensions.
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
using threads::Thread;
using threads::WorkerPool;

int ReductionTable[256];
NodeMarker NodeMarkers[1024];

void init_reductions(int threads) {
    ReductionTable[0] = 0;
    for (int i = 1; i < 256; ++i)
        ReductionTable[i] =
            int((22.0 + 2 * portable_log(double(threads))) * portable_log(i + 0.25 * portable_log(double(i))));
}

int style_from_switches() {
    return 1 * SearchSettings::style_dormet + 2 * SearchSettings::style_quillon + 4 * SearchSettings::style_brask;
}

StyleState style_for(Value v) {
    StyleState s;
    s.style_code = v < -72 ? 1 : v <= -31 ? 3 : v <= 30 ? 2 : v <= 72 ? 6 : 4;
    s.tight_balance = std::abs(v) < 144;
    s.loose_balance = std::abs(v) < 290;
    return s;
}

StyleState save_style(const Thread& thread) { return {thread.style_code, thread.tight_balance, thread.loose_balance}; }

void restore_style(Thread& thread, const StyleState& s) {
    thread.style_code = s.style_code;
    thread.tight_balance = s.tight_balance;
    thread.loose_balance = s.loose_balance;
}

void begin_search_style(Thread& thread) {
    const int code = style_from_switches();
    const int balance = !SearchSettings::style_brask && !SearchSettings::style_dormet;
    thread.style_fixed = code != 0;
    thread.fixed_style_code = code;
    thread.fixed_tight_balance = thread.fixed_loose_balance = balance;
    restore_style(thread, {code, balance, balance});
}

void classify_style(Thread& thread, Value v) {
    if (thread.style_fixed) [[unlikely]]
        restore_style(thread, {thread.fixed_style_code, thread.fixed_tight_balance, thread.fixed_loose_balance});
    else
        restore_style(thread, style_for(v));
}

Value draw_value(const Thread& thread) {
    return -1 + 2 * Value(thread.nodes_count.load(std::memory_order_relaxed) & 1);
}

namespace {

// Mixes the excluded move of a singular test into the key of its node.
constexpr uint64_t SingularKeyMultiplier = 6364136223846793005ULL;
constexpr uint64_t SingularKeyIncrement = 1442695040888963407ULL;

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

}  // namespace

template <NodeKind Kind>
Value alpha_beta(Position& pos, SearchFrame* ss, Value alpha, Value beta, Depth depth, bool cut_node) {
    constexpr bool PvNode = Kind == PrincipalNode;
    Thread& thread = owner_of(pos);
    HistoryTables& stats = thread.stats;
    const int ply = ss->ply;
    const bool root = PvNode && ply == 0;

    // 1. Entry: the evaluation's shallow-node flag and the game-cycle draw.
    pos.shallow_node = !PvNode && depth <= 7;
    const bool cycle = !root && pos.halfmove_clock() >= 3 && pos.upcoming_repetition(ply);
    if (cycle && alpha < 0) {
        alpha = draw_value(thread);
        if (alpha >= beta)
            return alpha;
    }

    // 2. Horizon.
    if (depth < 1)
        return quiesce<Kind>(pos, ss, alpha, beta, 0);

    // 3. Frame set-up and the main thread's periodic time check.
    const Color us = pos.side_to_move();
    ss->in_check = pos.checkers() != 0;
    const bool in_check = ss->in_check;
    ss->moves_tried = 0;
    if (thread.thread_index == 0)
        time_check(static_cast<threads::MainThread&>(thread));
    if (PvNode)
        thread.sel_depth = std::max(thread.sel_depth, ply + 1);

    // 4. Stop, draws, the ply limit and mate-distance pruning.
    if (!root) {
        if (threads::stop_seen(thread) || pos.draw_by_rule(ply) || ply > MaxPly - 1) {
            Value v = (ply > MaxPly - 1 && !in_check) ? nnue::evaluate_position(pos) : draw_value(thread);
            classify_style(thread, v);
            return v;
        }
        alpha = std::max(mated_in(ply), alpha);
        beta = std::min(mate_in(ply + 1), beta);
        if (alpha >= beta)
            return alpha;
    }

    // 5. Child frames.
    (ss + 1)->ply = ply + 1;
    (ss + 1)->was_pv = false;
    (ss + 1)->singular_skip = NoMove;
    (ss + 2)->killer[0] = (ss + 2)->killer[1] = NoMove;
    if (!PvNode)
        (ss + 2)->quiet_score = 0;
    else if (!root)
        (ply == 1 ? ss + 3 : ss + 2)->quiet_score = 0;
    const Square prev_sq = move_to((ss - 1)->move_played);
    const Move excluded = ss->singular_skip;

    // 6. Table lookup.
    Key key = pos.key();
    if (excluded)
        key ^= uint64_t(excluded) * SingularKeyMultiplier + SingularKeyIncrement;
    bool hit;
    HashEntry* entry = tt::lookup(key, hit);
    ss->hash_hit = hit;
    const Value tt_value = hit ? from_table_value(entry->value(), ply, pos.halfmove_clock()) : NoValue;
    const Depth tt_depth = entry->depth();
    const Bound tt_bound = entry->bound();
    const Value tt_eval = entry->eval();
    Move tt_move = root ? thread.root_candidates[thread.pv_index].line[0] : hit ? entry->move() : NoMove;
    if (!excluded)
        ss->was_pv = PvNode || (hit && entry->is_pv());

    // 7. Early-ply statistics of the move that led to a PV node near the root.
    if (depth > 12 && ss->was_pv && !pos.captured() && ply <= 4 && is_valid_move((ss - 1)->move_played))
        apply_bonus(stats.early_stats[ply - 1][from_to((ss - 1)->move_played)], history_bonus(depth - 5),
                    HistoryDivisor);

    // 8. Running rate of table hits.
    thread.hit_average = 1024 * uint64_t(hit) + (thread.hit_average * 4095) / 4096;

    // 9. Table cut-off.
    if (!PvNode && hit && (thread.loose_balance || !cycle) && tt_depth >= depth && tt_value != NoValue &&
        (tt_bound & (tt_value >= beta ? LowerBound : UpperBound))) {
        if (tt_move) {
            if (tt_value >= beta) {
                if (!pos.is_capture_or_promotion(tt_move))
                    reward_quiet_move(stats, pos, ss, tt_move, history_bonus(depth), depth);
                if ((ss - 1)->moves_tried <= 2 && !pos.captured())
                    adjust_follow_ups(ss - 1, pos.piece_on(prev_sq), prev_sq, -history_bonus(depth + 1));
            } else if (!pos.is_capture_or_promotion(tt_move)) {
                int penalty = -history_bonus(depth);
                apply_bonus(stats.quiet_stats[us][from_to(tt_move)], penalty, HistoryDivisor);
                adjust_follow_ups(ss, pos.moved_piece(tt_move), move_to(tt_move), penalty);
            }
        }
        if (pos.halfmove_clock() < 90)
            return tt_value;
    }

    // 10. Persisted learning.
    int learned_count = 0;
    bool learned_below_alpha = false;
    bool force_improving = false;
    bool learned_deep = false;
    Value learned_score = NoValue;
    if (!excluded) {
        const learning::PositionExperience* exp = learning::probe_learning(pos.key(), SearchSettings::learning_enabled);
        if (exp) {
            const Move learned_move = Move(exp->best.move & 0xFFFF);  // the file holds 32 bits
            if (!tt_move)
                tt_move = learned_move;
            if (exp->best.depth >= depth) {
                learned_deep = true;
                learned_count = int(exp->moves.size());
                learned_score = exp->best.score;
                if (learned_score != NoValue) {
                    if (!PvNode) {
                        if (learned_score >= beta) {
                            if (learned_move && !pos.is_capture_or_promotion(learned_move))
                                reward_quiet_move(stats, pos, ss, learned_move, history_bonus(depth), depth);
                            if (learned_move && (ss - 1)->moves_tried <= 2 && !pos.captured())
                                adjust_follow_ups(ss - 1, pos.piece_on(prev_sq), prev_sq, -history_bonus(depth + 1));
                        } else if (learned_move && !pos.is_capture_or_promotion(learned_move)) {
                            int penalty = -history_bonus(depth);
                            apply_bonus(stats.quiet_stats[us][from_to(learned_move)], penalty, HistoryDivisor);
                            adjust_follow_ups(ss, pos.moved_piece(learned_move), move_to(learned_move), penalty);
                        }
                        if (pos.halfmove_clock() < 90)
                            return learned_score;
                        learned_below_alpha = learned_score < alpha;
                    } else {
                        learned_below_alpha = learned_score < alpha;
                        force_improving = alpha < learned_score && learned_score < beta;
                    }
                }
            }
        }
    }

    // 11. Tablebase probe.
    Value best_value = -InfiniteValue;
    Value max_value = InfiniteValue;
    if (!root && tablebases::probe_piece_limit) {
        const int pieces = board::popcount(pos.pieces());
        if (pieces <= tablebases::probe_piece_limit &&
            (pieces < tablebases::probe_piece_limit || depth >= tablebases::probe_depth_limit) &&
            pos.halfmove_clock() == 0 && !pos.castling_rights()) {
            tablebases::ProbeStatus state;
            int w = tablebases::probe_wdl_position(pos, state);
            if (thread.thread_index == 0)
                static_cast<threads::MainThread&>(thread).call_countdown = 0;
            if (state != tablebases::ProbeFailed) {
                thread.tb_hits_count.fetch_add(1, std::memory_order_relaxed);
                const int d = tablebases::count_fifty_moves ? 1 : 0;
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
                if (b == ExactBound || (b == LowerBound ? v >= beta : v <= alpha)) {
                    tt::store(entry, key, to_table_value(v, ply), ss->was_pv, b, std::min(MaxPly - 1, depth + 6),
                              NoMove, NoValue);
                    return v;
                }
                if (PvNode) {
                    if (b == LowerBound) {
                        best_value = v;
                        alpha = std::max(alpha, best_value);
                    } else {
                        max_value = v;
                    }
                }
            }
        }
    }

    // 12. Static evaluation.
    Value eval;
    bool improving;
    if (in_check) {
        ss->eval_static = eval = NoValue;
        improving = false;
        restore_style(thread, InCheckStyle);
        goto moves_loop;
    }
    if (hit) {
        ss->eval_static = eval = tt_eval != NoValue ? tt_eval : nnue::evaluate_position(pos);
        if (eval == 0)
            eval = draw_value(thread);
        if (tt_value != NoValue && (tt_bound & (tt_value > eval ? LowerBound : UpperBound)))
            eval = tt_value;
    } else if (learned_deep) {
        if (learned_score != NoValue) {
            ss->eval_static = eval = learned_score;
        } else {
            ss->eval_static = eval = nnue::evaluate_position(pos);
            if (eval == 0)
                eval = draw_value(thread);
        }
    } else {
        eval = (ss - 1)->move_played == NullMove ? NullMoveTempo - (ss - 1)->eval_static : nnue::evaluate_position(pos);
        ss->eval_static = eval;
        tt::store(entry, key, NoValue, ss->was_pv, NoBound, NoDepth, NoMove, eval);
    }
    classify_style(thread, eval);

    // 13. Improving: the static evaluation rose since our previous move.
    if (force_improving)
        improving = true;
    else if ((ss - 2)->eval_static == NoValue)
        improving = (ss - 4)->eval_static == NoValue || (ss - 4)->eval_static < ss->eval_static;
    else
        improving = (ss - 2)->eval_static < ss->eval_static;

    // 14. Full-depth threads skip all node pruning.
    if (thread.full_depth) {
        improving = true;
        goto depth_decrease;
    }

    {
        // 15. Razoring.
        if (depth == 1 && !root && (thread.loose_balance || !cycle) && eval <= alpha - 510)
            return quiesce<Kind>(pos, ss, alpha, beta, 0);

        // 16. Futility of the node (static null move).
        const bool kd = thread.root_depth > 10 && pos.king_zone_trapped();
        const bool futility_allowed = PvNode ? (!thread.tight_balance && !kd) : !(kd && !thread.tight_balance);
        if (futility_allowed && depth <= 7 && eval - 223 * (depth - improving) >= beta && eval < KnownWinValue)
            return eval;

        // 17. Null move with verification at high depths.
        bool null_allowed = PvNode ? !(thread.tight_balance || kd)
                                   : !((thread.tight_balance && excluded) || (kd && !thread.tight_balance));
        if (null_allowed && (ply >= thread.verify_min_ply || us != thread.verify_color) &&
            (ss - 1)->move_played != NullMove && (ss - 1)->quiet_score <= 22976 && eval >= beta &&
            eval >= ss->eval_static && ss->eval_static >= beta - 30 * depth - 28 * improving + 84 * ss->was_pv + 182 &&
            pos.non_pawn_material(us) && (thread.loose_balance || !cycle) && !learned_below_alpha &&
            !(!thread.loose_balance && thread.root_depth > 10 && board::LegalMoveList(pos).size() < 6)) {
            const int R = (85 * depth + 982) / 256 + std::min((eval - beta) / 192, 3);
            ss->move_played = NullMove;
            ss->follow_up = sentinel_follow_up(stats);
            const StyleState saved = save_style(thread);
            PositionState st;
            pos.apply_null_move(st);
            classify_style(thread, (ss + 1)->eval_static);
            Value v = -alpha_beta<ScoutNode>(pos, ss + 1, -beta, -beta + 1, depth - R, !cut_node);
            pos.retract_null_move();
            restore_style(thread, saved);

            if (v >= beta) {
                const Value result = v >= TablebaseWinInMaxPly ? beta : v;
                if (thread.verify_min_ply || (std::abs(beta) < KnownWinValue && depth < 13))
                    return result;
                thread.verify_min_ply = ply + 3 * (depth - R) / 4;
                thread.verify_color = us;
                Value w = alpha_beta<ScoutNode>(pos, ss, beta - 1, beta, depth - R, false);
                thread.verify_min_ply = 0;
                if (w >= beta)
                    return result;
            }
        }

        // 18. ProbCut: a capture that beats beta by a margin in a shallow search.
        if (!PvNode && !learned_below_alpha && depth > 4 && std::abs(beta) < TablebaseWinInMaxPly) {
            const Value pbeta = beta + 176 - 49 * improving;
            const bool deep_hit = hit && tt_depth >= depth - 3 && tt_value != NoValue;
            if (!(deep_hit && tt_value < pbeta)) {
                if (deep_hit && tt_value >= pbeta && tt_move && pos.is_capture_or_promotion(tt_move))
                    return pbeta;
                MoveSelector mp(pos, tt_move, pbeta - ss->eval_static, &stats.capture_stats);
                const bool saved_pv = ss->was_pv;
                ss->was_pv = false;
                int count = 0;
                Move move;
                while (count < 2 + 2 * cut_node && (move = mp.next_move()) != NoMove) {
                    if (move == excluded || !pos.is_legal(move))
                        continue;
                    ++count;
                    const Piece pc = pos.moved_piece(move);
                    ss->move_played = move;
                    ss->follow_up = &stats.follow_ups[in_check][1][pc][move_to(move)];
                    const StyleState saved = save_style(thread);
                    PositionState st;
                    pos.apply_move(move, st);
                    classify_style(thread, (ss + 1)->eval_static);
                    Value v = -quiesce<ScoutNode>(pos, ss + 1, -pbeta, -pbeta + 1, 0);
                    if (v >= pbeta)
                        v = -alpha_beta<ScoutNode>(pos, ss + 1, -pbeta, -pbeta + 1, depth - 4, !cut_node);
                    pos.retract_move(move);
                    restore_style(thread, saved);
                    if (v >= pbeta) {
                        if (!deep_hit)
                            tt::store(entry, key, to_table_value(v, ply), saved_pv, LowerBound, depth - 3, move,
                                      ss->eval_static);
                        return v;
                    }
                }
                ss->was_pv = saved_pv;
            }
        }
    }

depth_decrease:
    // 19. Principal nodes without a table move search shallower.
    if (PvNode && depth > 5 && !tt_move)
        depth -= 2;

moves_loop:
    // 20. Move loop set-up.
    const PieceSquareStats* follow_ups[6];
    follow_up_list(ss, follow_ups);
    const Move counter_move = stats.reply_moves[pos.piece_on(prev_sq)][prev_sq];
    MoveSelector mp(pos, tt_move, depth, &stats.quiet_stats, &stats.early_stats, &stats.capture_stats, follow_ups,
                    counter_move, ss->killer, ply);
    const bool tt_capture = tt_move && pos.is_capture_or_promotion(tt_move);

    int move_limit = (depth * depth + 3) / (2 - improving);
    if (!in_check && !excluded && (PvNode || thread.style_code != 1 || thread.loose_balance))
        move_limit += std::max(0, ss->eval_static - beta) / 64;

    NodeClaim claim;
    const bool marked = ply < 8 && mark_node(claim, thread, pos.key());

    Move best_move = NoMove;
    Move quiets_tried[64], captures_tried[32];
    int quiet_count = 0, capture_count = 0;
    int moves_tried = 0;
    bool move_count_pruning = false;
    bool singular_quiet = false;
    Value value = -InfiniteValue;
    Move pv[MaxPly + 1];
    Move move;

    // 21. Moves in selector order.
    while ((move = mp.next_move(move_count_pruning)) != NoMove) {
        if (move == excluded)
            continue;
        if (root) {
            auto first = thread.root_candidates.begin() + thread.pv_index;
            auto last = thread.root_candidates.begin() + thread.pv_last;
            if (std::find(first, last, move) == last)
                continue;
        } else if (!pos.is_legal(move)) {
            continue;
        }
        ss->moves_tried = ++moves_tried;

        if (root && thread.thread_index == 0 && Time.elapsed() > 3000)
            Report.current_move(depth, move, moves_tried + int(thread.pv_index), pos.is_chess960());
        if (PvNode)
            (ss + 1)->pv_buffer = nullptr;

        const bool cap_or_promo = pos.is_capture_or_promotion(move);
        const bool gives_check = pos.move_gives_check(move);
        const Piece moved = pos.moved_piece(move);
        const Square to = move_to(move);
        Depth new_depth = depth - 1;

        if (!thread.full_depth) {
            // Shallow pruning.
            if (pos.non_pawn_material(us) && best_value > -TablebaseWinInMaxPly &&
                (!PvNode || (!root && thread.loose_balance))) {
                move_count_pruning = moves_tried >= move_limit;
                int lmr_depth = new_depth - reduction(improving, depth, moves_tried);
                if (cap_or_promo || gives_check) {
                    if (!gives_check && lmr_depth < 1 && stats.capture_stats[moved][to][type_of(pos.piece_on(to))] < 0)
                        continue;
                    if (!pos.exchange_at_least(move, -221 * depth))
                        continue;
                } else {
                    lmr_depth = std::max(lmr_depth, 0);
                    if (lmr_depth <= 3 + ((ss - 1)->quiet_score > 0 || (ss - 1)->moves_tried == 1) &&
                        (*follow_ups[0])[moved][to] < 0 && (*follow_ups[1])[moved][to] < 0)
                        continue;
                    if (lmr_depth < (thread.tight_balance ? 7 : 3) && !in_check &&
                        ss->eval_static + 283 + 170 * lmr_depth <= alpha &&
                        (*follow_ups[0])[moved][to] + (*follow_ups[1])[moved][to] + (*follow_ups[3])[moved][to] +
                                (*follow_ups[5])[moved][to] / 2 <
                            27376)
                        continue;
                    if (!pos.exchange_at_least(move, -(29 - std::min(lmr_depth, 18)) * lmr_depth * lmr_depth))
                        continue;
                }
            }

            // 22. Extensions.
            int extension = 0;
            if (depth > 6 && move == tt_move && !root && !excluded && std::abs(tt_value) < KnownWinValue &&
                (tt_bound & LowerBound) && tt_depth >= depth - 3) {
                const bool former_pv = !PvNode && ss->was_pv;
                const Value sbeta = tt_value - (former_pv + 4) * depth / 2;
                const Depth sdepth = (depth - 1 + 3 * former_pv) / 2;
                ss->singular_skip = move;
                Value v = alpha_beta<ScoutNode>(pos, ss, sbeta - 1, sbeta, sdepth, PvNode ? false : cut_node);
                ss->singular_skip = NoMove;
                if (v < sbeta) {
                    extension = 1;
                    singular_quiet = !tt_capture;
                } else if (sbeta >= beta) {
                    return sbeta;
                } else if (tt_value >= beta) {
                    ss->singular_skip = move;
                    v = alpha_beta<ScoutNode>(pos, ss, beta - 1, beta, (depth + 3) / 2, PvNode ? false : cut_node);
                    ss->singular_skip = NoMove;
                    if (v >= beta)
                        return beta;
                }
            } else if (gives_check && ((pos.king_blockers(opponent(us)) & board::square_bb(move_from(move))) ||
                                       pos.exchange_at_least(move, 0))) {
                extension = 1;
            } else if (end_value(type_of(pos.captured())) > PawnValueEg && pos.non_pawn_material() < 2553) {
                extension = 1;
            }
            if (move == tt_move && pos.halfmove_clock() >= 81 && (cap_or_promo || type_of(moved) == Pawn))
                extension = 2;
            new_depth += extension;
        }

        // 23. Make the move.
        tt::prefetch(pos.predicted_key(move));
        ss->move_played = move;
        ss->follow_up = &stats.follow_ups[in_check][cap_or_promo][moved][to];
        const StyleState saved = save_style(thread);
        PositionState st;
        pos.apply_move(move, st, gives_check);
        classify_style(thread, (ss + 1)->eval_static);
        const Value captured_value = end_value(type_of(pos.captured()));

        // 24. Late-move reductions.
        bool full_search;
        bool reduced = false;
        if (depth >= 3 && !thread.full_depth && moves_tried > std::max(1, learned_count) &&
            (!root || moves_tried > 3)) {
            bool skip_reduction = false;
            int r;
            if (cap_or_promo && !move_count_pruning && ss->eval_static + captured_value > alpha &&
                (PvNode || !cut_node)) {
                skip_reduction = thread.hit_average > 1748991;
                r = reduction(improving, depth, moves_tried);
            } else {
                r = reduction(improving, depth, moves_tried) - (thread.hit_average > 2084864);
            }
            if (skip_reduction) {
                full_search = !PvNode || moves_tried > 1 || thread.full_depth;
            } else {
                r += marked;
                r -= 2 * ss->was_pv;
                if (thread.root_depth > 10 && std::abs((ss + 1)->eval_static) > 143)
                    r -= pos.king_zone_trapped();
                if (move_count_pruning && (PvNode || !ss->was_pv))
                    r += 1;
                if ((ss - 1)->moves_tried > 13)
                    r -= 1 + (depth < 12 && cap_or_promo);
                r -= singular_quiet;
                if (cap_or_promo) {
                    r += depth < 8 && moves_tried > 2;
                    r += !gives_check && ss->eval_static + captured_value + 213 * depth <= alpha;
                } else {
                    r += tt_capture;
                    if (!PvNode && cut_node)
                        r += 2;
                    else if (move_kind(move) == NormalMove && !pos.exchange_at_least(make_move(to, move_from(move)), 0))
                        r -= 1 + ss->was_pv + (type_of(moved) != Pawn);
                    ss->quiet_score = stats.quiet_stats[us][from_to(move)] + (*follow_ups[0])[moved][to] +
                                      (*follow_ups[1])[moved][to] + (*follow_ups[3])[moved][to] - 5287;
                    if (ss->quiet_score >= -106 && (ss - 1)->quiet_score < -104)
                        r -= 1;
                    else if ((ss - 1)->quiet_score >= -119 && ss->quiet_score < -140)
                        r += 1;
                    r -= ss->quiet_score / 14884;
                }
                const Depth d = std::clamp(new_depth - r, 1, new_depth);
                value = -alpha_beta<ScoutNode>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
                full_search = value > alpha && d != new_depth;
                reduced = true;
            }
        } else {
            full_search = !PvNode || moves_tried > 1 || thread.full_depth;
        }

        // 25. Full-depth zero-window search.
        if (full_search) {
            value = -alpha_beta<ScoutNode>(pos, ss + 1, -(alpha + 1), -alpha, new_depth, PvNode ? true : !cut_node);
            if (reduced && !cap_or_promo) {
                int bonus = value > alpha ? history_bonus(new_depth) : -history_bonus(new_depth);
                if (move == ss->killer[0])
                    bonus += bonus / 4;
                adjust_follow_ups(ss, moved, to, bonus);
            }
        }

        // 26. Full-window search of the first move and of moves that beat alpha.
        if (PvNode && (moves_tried == 1 || (value > alpha && (root || value < beta)))) {
            (ss + 1)->pv_buffer = pv;
            pv[0] = NoMove;
            value = -alpha_beta<PrincipalNode>(pos, ss + 1, -beta, -alpha, new_depth, false);
        }

        // 27. Undo the move.
        pos.retract_move(move);
        restore_style(thread, saved);
        if (threads::stop_seen(thread)) {
            restore_style(thread, NeutralStyle);
            return 0;
        }

        // 28. Root bookkeeping.
        if (root) {
            RootCandidate& rc = *std::find(thread.root_candidates.begin(), thread.root_candidates.end(), move);
            if (moves_tried == 1 || value > alpha) {
                rc.score = value;
                rc.sel_depth_reached = thread.sel_depth;
                rc.line.resize(1);
                for (const Move* m = (ss + 1)->pv_buffer; m && *m != NoMove; ++m)
                    rc.line.push_back(*m);
                if (moves_tried > 1)
                    thread.best_move_changes.fetch_add(1, std::memory_order_relaxed);
            } else {
                rc.score = -InfiniteValue;
            }
        }

        // 29. New best move.
        if (value > best_value) {
            best_value = value;
            if (value > alpha) {
                best_move = move;
                if (PvNode && !root)
                    update_pv(ss->pv_buffer, move, (ss + 1)->pv_buffer);
                if (PvNode && value < beta) {
                    alpha = value;
                } else {
                    ss->quiet_score = 0;
                    break;
                }
            }
        }

        // 30. Moves that did not become best, for the statistics.
        if (move != best_move) {
            if (cap_or_promo) {
                if (capture_count < 32)
                    captures_tried[capture_count++] = move;
            } else if (quiet_count < 64) {
                quiets_tried[quiet_count++] = move;
            }
        }
    }

    // After the loop: mate or stalemate, statistics, the PV flag and the table.
    if (!moves_tried)
        best_value = excluded ? alpha : in_check ? mated_in(ply) : 0;
    else if (best_move)
        record_best_move_stats(stats, pos, ss, best_move, best_value, beta, prev_sq, quiets_tried, quiet_count,
                               captures_tried, capture_count, depth);
    else if ((PvNode || depth >= 3) && !pos.captured())
        adjust_follow_ups(ss - 1, pos.piece_on(prev_sq), prev_sq, history_bonus(depth));

    if (PvNode)
        best_value = std::min(best_value, max_value);

    if (best_value <= alpha)
        ss->was_pv = ss->was_pv || ((ss - 1)->was_pv && depth > 3);
    else if (depth > 3)
        ss->was_pv = ss->was_pv && (ss + 1)->was_pv;

    if (!excluded && !(root && thread.pv_index > 0)) {
        const Bound bound = best_value >= beta ? LowerBound : PvNode && best_move ? ExactBound : UpperBound;
        tt::store(entry, key, to_table_value(best_value, ply), ss->was_pv, bound, depth, best_move, ss->eval_static);
    }
    return best_value;
}

template Value alpha_beta<PrincipalNode>(Position&, SearchFrame*, Value, Value, Depth, bool);
template Value alpha_beta<ScoutNode>(Position&, SearchFrame*, Value, Value, Depth, bool);

}  // namespace orvane::search
