// Iterative deepening with aspiration windows and MultiPV, the main thread's time checks and the PV info lines.
#include "search/iterative_deepening.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "board/bitboard.h"
#include "platform/debug_counters.h"
#include "platform/platform.h"
#include "platform/portable_math.h"
#include "search/alpha_beta.h"
#include "search/report.h"
#include "search/root.h"
#include "search/root_ranking.h"
#include "search/search_types.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/time_manager.h"
#include "search/tt.h"
#include "search/worker_pool.h"

namespace orvane::search {

using threads::MainThread;
using threads::Thread;
using threads::WorkerPool;

namespace {

// Aspiration window half-width at the start of each iteration (centipawn-scaled units).
constexpr int AspirationDelta = 17;

// A clock given as 0 is still a clock: such a search moves after depth 1.
inline bool clock_controlled() { return Limits.clock_given || Limits.time[White] || Limits.time[Black]; }

void print_info(const Thread& thread, int depth, Value alpha, Value beta) {
    Report.pv_lines(pv_report(thread.root_position, depth, alpha, beta));
}

}  // namespace

void iterate(Thread& thread) {
    const bool is_main = thread.thread_index == 0;
    MainThread* main = is_main ? static_cast<MainThread*>(&thread) : nullptr;
    RootCandidates& candidates = thread.root_candidates;

    // 1. Frames: the root has seven predecessors whose follow-up tables are the sentinel.
    Move root_line[MaxPly + 1];
    std::memset(static_cast<void*>(thread.frames), 0, sizeof(SearchFrame) * (FramesBeforeRoot + 3));
    for (int i = 0; i < FramesBeforeRoot; ++i)
        thread.frames[i].follow_up = sentinel_follow_up(thread.stats);
    SearchFrame* ss = thread.frames + FramesBeforeRoot;
    ss->pv_buffer = root_line;
    root_line[0] = NoMove;
    Value best_value = -InfiniteValue, alpha = -InfiniteValue, beta = InfiniteValue, delta = -InfiniteValue;
    // Room for the longest line, so that the root node never allocates.
    for (RootCandidate& c : candidates)
        c.line.reserve(MaxPly + 1);

    // 2. Scores of the previous iterations, for the time use.
    if (is_main) {
        std::fill(std::begin(main->iteration_scores), std::end(main->iteration_scores),
                  main->best_previous_score == InfiniteValue ? 0 : main->best_previous_score);
        main->iteration_index = 0;
        main->weakened_move = NoMove;
    }

    // 3.-4.
    shift_early_ply_stats(thread.stats);
    int multipv = int(UserSettings.multipv);

    // 5. Skill level of a weakened search.
    double lvl = SearchSettings::limit_strength
                     ? std::clamp(portable_pow((SearchSettings::target_elo - 1346.6) / 143.4, 1 / 0.806), 0.0, 20.0)
                     : double(SearchSettings::elo_level);
    const int r = int(board::Rng64(uint64_t(threads::now_ms())).next() % 1024);
    const int whole = int(lvl);
    const int skill_level = whole + ((lvl - whole) * 1024 > r ? 1 : 0);
    const bool skill_active = skill_level < 20 && SearchSettings::limit_strength;
    if (skill_active)
        multipv = std::max(multipv, 4);

    // 6.-7.
    multipv = std::min(multipv, int(candidates.size()));
    thread.hit_average = 2097152;
    begin_search_style(thread);

    // 8. Depth limit; the strength limit may lower it, never raise it. Depth 1
    // is always searched, so a limit below 1 means depth 1.
    int depth_limit = Limits.depth;
    if (SearchSettings::limit_strength && depth_limit)
        depth_limit = std::min(depth_limit, SearchSettings::strength_depth);
    if (depth_limit)
        depth_limit = std::max(depth_limit, 1);

    Move last_best_move = NoMove;
    int last_best_depth = 0;
    double summed_changes = 0;
    double reduction_factor = 1.0;
    int search_again = 0;

    // 9. Iterations.
    for (thread.root_depth = 1;; ++thread.root_depth) {
        // The main thread finishes its first search of the root, at depth 1,
        // whatever stops the search meanwhile; the answer is then a searched move.
        thread.holds_stop = is_main && thread.root_depth == 1;
        if (thread.root_depth > MaxPly - 1 || threads::stop_seen(thread) ||
            (depth_limit && is_main && thread.root_depth > depth_limit))
            break;
        if (is_main)
            summed_changes *= 0.5;
        for (RootCandidate& c : candidates)
            c.previous_score = c.score;
        size_t pv_first = 0;
        thread.pv_last = 0;
        if (!WorkerPool::increase_depth)
            ++search_again;

        for (thread.pv_index = 0; thread.pv_index < size_t(multipv) && !threads::stop_seen(thread); ++thread.pv_index) {
            // a. Candidates of equal tablebase rank are searched as one group.
            if (thread.pv_index == thread.pv_last) {
                pv_first = thread.pv_last;
                for (thread.pv_last++; thread.pv_last < candidates.size(); thread.pv_last++)
                    if (candidates[thread.pv_last].tb_rank != candidates[pv_first].tb_rank)
                        break;
            }

            // b.-c. Aspiration window around the previous score.
            thread.sel_depth = 0;
            int fail_high = 0;
            if (thread.root_depth >= 4) {
                const Value prev = candidates[thread.pv_index].previous_score;
                classify_style(thread, prev);
                delta = AspirationDelta;
                alpha = std::max(prev - AspirationDelta, -InfiniteValue);
                beta = std::min(prev + AspirationDelta, InfiniteValue);
            }

            // d. Widen the window until the score falls inside it.
            while (true) {
                const int adjusted = std::max(1, thread.root_depth - fail_high - search_again);
                best_value = alpha_beta<PrincipalNode>(thread.root_position, ss, alpha, beta, adjusted, false);
                thread.holds_stop = false;
                std::stable_sort(candidates.begin() + thread.pv_index, candidates.begin() + thread.pv_last);
                if (threads::stop_seen(thread))
                    break;
                if (is_main && multipv == 1 && (best_value <= alpha || best_value >= beta) && Time.elapsed() > 3000)
                    print_info(thread, thread.root_depth, alpha, beta);
                if (best_value <= alpha) {
                    beta = (alpha + beta) / 2;
                    alpha = std::max(best_value - delta, -InfiniteValue);
                    fail_high = 0;
                    if (is_main)
                        main->stop_on_ponderhit = false;
                } else if (best_value >= beta) {
                    beta = std::min(best_value + delta, InfiniteValue);
                    ++fail_high;
                } else {
                    break;
                }
                delta += delta / 4 + 5;
            }

            // e.-f.
            std::stable_sort(candidates.begin() + pv_first, candidates.begin() + thread.pv_index + 1);
            if (is_main && (threads::stop_seen(thread) || thread.pv_index + 1 == size_t(multipv) || Time.elapsed() > 3000))
                print_info(thread, thread.root_depth, alpha, beta);
        }

        if (!threads::stop_seen(thread))
            thread.completed_depth = thread.root_depth;
        if (candidates[0].line[0] != last_best_move) {
            last_best_move = candidates[0].line[0];
            last_best_depth = thread.root_depth;
        }
        if (Limits.mate && best_value >= MateInMaxPly && MateValue - best_value <= 2 * Limits.mate)
            WorkerPool::stop = true;
        if (!is_main)
            continue;

        if (skill_active && thread.root_depth == skill_level + 1)
            pick_weakened_move(skill_level, multipv);

        // Time use: more when the score falls or the best move keeps changing.
        if (clock_controlled() && !WorkerPool::stop && !main->stop_on_ponderhit) {
            double falling = (318 + 6 * (main->best_previous_score - best_value) +
                              6 * (main->iteration_scores[main->iteration_index] - best_value)) /
                             825.0;
            falling = std::clamp(falling, 0.5, 1.5);
            reduction_factor = last_best_depth + 9 < thread.completed_depth ? 1.92 : 0.95;
            const double reduction = (1.47 + main->previous_time_reduction) / (2.32 * reduction_factor);
            for (Thread* t : threads::Pool.threads) {
                summed_changes += double(t->best_move_changes.load());
                t->best_move_changes = 0;
            }
            const double instability = 1 + 2 * summed_changes / double(threads::Pool.size());
            double total = double(Time.optimum_time) * falling * reduction * instability;
            if (candidates.size() == 1)
                total = 0;
            if (double(Time.elapsed()) > total) {
                if (main->ponder)
                    main->stop_on_ponderhit = true;
                else
                    WorkerPool::stop = true;
            } else if (WorkerPool::increase_depth && !main->ponder && double(Time.elapsed()) > total * 0.58) {
                WorkerPool::increase_depth = false;
            } else {
                WorkerPool::increase_depth = true;
            }
        }

        main->iteration_scores[main->iteration_index] = best_value;
        main->iteration_index = (main->iteration_index + 1) % 4;
    }

    // 10. The main thread keeps its time reduction and plays the weakened move.
    thread.holds_stop = false;
    if (!is_main)
        return;
    main->previous_time_reduction = reduction_factor;
    if (skill_active) {
        Move chosen = main->weakened_move ? main->weakened_move : pick_weakened_move(skill_level, multipv);
        auto it = std::find(candidates.begin(), candidates.end(), chosen);
        if (it != candidates.end())
            std::swap(candidates[0], *it);
    }
}

void time_check(MainThread& main) {
    if (--main.call_countdown > 0)
        return;
    main.call_countdown = Limits.nodes ? int(std::min<int64_t>(1024, Limits.nodes / 1024)) : 1024;

    static int64_t mark = threads::now_ms();
    const int64_t elapsed = Time.elapsed();
    if (Time.start_time + elapsed - mark >= 1000) {
        mark = Time.start_time + elapsed;
        threads::print_debug_counters();
    }
    if (main.ponder)
        return;
    if ((clock_controlled() && (elapsed > Time.maximum_time - 10 || main.stop_on_ponderhit)) ||
        (Limits.movetime && elapsed >= Limits.movetime) ||
        (Limits.nodes && int64_t(threads::nodes_searched()) >= Limits.nodes))
        WorkerPool::stop = true;
}

PvReport pv_report(const board::Position& pos, int depth, Value alpha, Value beta) {
    const Thread& thread = *static_cast<const Thread*>(pos.owner());
    const RootCandidates& candidates = thread.root_candidates;
    const int64_t elapsed = Time.elapsed() + 1;
    const size_t lines = std::min(size_t(UserSettings.multipv), candidates.size());
    const uint64_t nodes = threads::nodes_searched();
    const uint64_t tbhits = threads::tb_hits() + (tablebases::root_in_tablebases ? candidates.size() : 0);
    const bool show_wdl = UserSettings.show_wdl;

    PvReport report;
    report.game_ply = pos.game_ply();
    report.show_wdl = show_wdl;
    report.chess960 = pos.is_chess960();
    for (size_t i = 0; i < lines; ++i) {
        const RootCandidate& c = candidates[i];
        const bool updated = c.score != -InfiniteValue;
        if (depth == 1 && !updated && i > 0)
            continue;
        const int d = updated ? depth : std::max(1, depth - 1);
        Value v = updated ? c.score : c.previous_score;
        if (v == -InfiniteValue)
            v = 0;
        const bool tb = tablebases::root_in_tablebases && std::abs(v) <= MateInMaxPly - 1;
        if (tb)
            v = c.tb_score;

        PvLine line;
        line.depth = d;
        line.sel_depth = c.sel_depth_reached;
        line.multipv = int(i + 1);
        line.score = v;
        if (!tb && i == thread.pv_index)
            line.bound = v >= beta ? LowerBound : v <= alpha ? UpperBound : NoBound;
        line.nodes = nodes;
        line.nps = nodes * 1000 / uint64_t(elapsed);
        if (elapsed > 1000)
            line.hashfull = tt::fill_permille();
        line.tbhits = tbhits;
        line.time_ms = elapsed;
        line.pv = c.line;
        report.lines.push_back(std::move(line));
    }
    return report;
}

}  // namespace orvane::search
