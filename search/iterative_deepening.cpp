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

namespace {

// Aspiration window half-width at the start of each iteration (centipawn-scaled units).
constexpr int AspirationDelta = 17;
// Iterations from this depth on search in an aspiration window.
constexpr int AspirationMinDepth = 4;
// After a fail the window widens by a quarter plus this.
constexpr int AspirationGrowth = 5;
// Searches that have run this long report after each MultiPV line and each failed window.
constexpr int64_t InfoLinesAfterMs = 3000;
// The running table hit rate starts at one half.
constexpr uint64_t InitialHitAverage = 2097152;
// A weakened search looks at least this many lines to choose among.
constexpr int WeakenedMultiPv = 4;
// The skill level of a target Elo: ((elo - 1346.6) / 143.4)^(1 / 0.806), at most 20.
constexpr double SkillEloBase = 1346.6;
constexpr double SkillEloStep = 143.4;
constexpr double SkillEloExponent = 0.806;
constexpr int MaxSkillLevel = 20;

// A clock given as 0 is still a clock: such a search moves after depth 1.
inline bool clock_controlled() { return Limits.clock_given || Limits.time[White] || Limits.time[Black]; }

void print_info(const Thread& thread, int depth, Value alpha, Value beta) {
    Report.pv_lines(pv_report(thread.root_position, depth, alpha, beta));
}

// What the iterations of one thread carry from one to the next.
struct Iterations {
    MainThread* main = nullptr;  // the main thread, or null on a helper
    int multipv = 1;
    int skill_level = MaxSkillLevel;
    bool skill_active = false;
    int depth_limit = 0;  // 0: none
    Value best_value = -InfiniteValue;
    Value alpha = -InfiniteValue;
    Value beta = InfiniteValue;
    Value delta = -InfiniteValue;
    Move last_best_move = NoMove;
    int last_best_depth = 0;
    double summed_changes = 0;
    double reduction_factor = 1.0;
    int search_again = 0;     // iterations that did not deepen the search
    bool mate_found = false;  // the main thread found the mate asked for, and waits
};

// The root frame, with seven predecessors whose follow-up tables are the
// sentinel, collecting its line in `root_line`.
SearchFrame* set_up_root_frames(Thread& thread, Move* root_line) {
    std::memset(static_cast<void*>(thread.frames), 0, sizeof(SearchFrame) * (FramesBeforeRoot + 3));
    for (int i = 0; i < FramesBeforeRoot; ++i)
        thread.frames[i].follow_up = sentinel_follow_up(thread.stats);
    SearchFrame* ss = thread.frames + FramesBeforeRoot;
    ss->pv_buffer = root_line;
    root_line[0] = NoMove;
    // Room for the longest line, so that the root node never allocates.
    for (RootCandidate& c : thread.root_candidates)
        c.line.reserve(MaxPly + 1);
    return ss;
}

// The skill level of a weakened search: the fraction of the level chosen
// at random rounds it up. A weakened search looks at several lines.
void choose_skill_level(Iterations& it) {
    const double lvl =
        SearchSettings::limit_strength
            ? std::clamp(platform::portable_pow((SearchSettings::target_elo - SkillEloBase) / SkillEloStep,
                                                1 / SkillEloExponent),
                         0.0, double(MaxSkillLevel))
            : double(SearchSettings::elo_level);
    const int r = int(board::Rng64(uint64_t(platform::now_ms())).next() % 1024);
    const int whole = int(lvl);
    it.skill_level = whole + ((lvl - whole) * 1024 > r ? 1 : 0);
    it.skill_active = it.skill_level < MaxSkillLevel && SearchSettings::limit_strength;
    if (it.skill_active)
        it.multipv = std::max(it.multipv, WeakenedMultiPv);
}

// The depth limit; the strength limit may lower it, never raise it. Depth 1
// is always searched, so a limit below 1 means depth 1.
int depth_limit() {
    int limit = Limits.depth;
    if (SearchSettings::limit_strength && limit)
        limit = std::min(limit, SearchSettings::strength_depth);
    if (limit)
        limit = std::max(limit, 1);
    return limit;
}

// Searches the current candidate of the root in a window around its
// previous score, widening the window until the score falls inside it.
void aspiration_search(Thread& thread, SearchFrame* ss, Iterations& it) {
    RootCandidates& candidates = thread.root_candidates;
    thread.sel_depth = 0;
    int fail_high = 0;
    if (thread.root_depth >= AspirationMinDepth) {
        const Value prev = candidates[thread.pv_index].previous_score;
        classify_style(thread, prev);
        it.delta = AspirationDelta;
        it.alpha = std::max(prev - AspirationDelta, -InfiniteValue);
        it.beta = std::min(prev + AspirationDelta, InfiniteValue);
    }

    while (true) {
        // Each fail high searches the next attempt one ply shallower.
        const int adjusted = std::max(1, thread.root_depth - fail_high - it.search_again);
        it.best_value = alpha_beta<PrincipalNode>(thread.root_position, ss, it.alpha, it.beta, adjusted, false);
        thread.holds_stop = false;
        std::stable_sort(candidates.begin() + thread.pv_index, candidates.begin() + thread.pv_last);
        if (stop_seen(thread))
            break;
        if (it.main && it.multipv == 1 && (it.best_value <= it.alpha || it.best_value >= it.beta) &&
            Time.elapsed() > InfoLinesAfterMs)
            print_info(thread, thread.root_depth, it.alpha, it.beta);
        if (it.best_value <= it.alpha) {
            it.beta = (it.alpha + it.beta) / 2;
            it.alpha = std::max(it.best_value - it.delta, -InfiniteValue);
            fail_high = 0;
            if (it.main)
                it.main->stop_on_ponderhit = false;
        } else if (it.best_value >= it.beta) {
            it.beta = std::min(it.best_value + it.delta, InfiniteValue);
            ++fail_high;
        } else {
            break;
        }
        it.delta += it.delta / 4 + AspirationGrowth;
    }
}

// One iteration: the MultiPV lines in turn, each in its aspiration window.
// Candidates of equal tablebase rank are searched as one group.
void search_lines(Thread& thread, SearchFrame* ss, Iterations& it) {
    RootCandidates& candidates = thread.root_candidates;
    size_t pv_first = 0;
    thread.pv_last = 0;
    for (thread.pv_index = 0; thread.pv_index < size_t(it.multipv) && !stop_seen(thread); ++thread.pv_index) {
        if (thread.pv_index == thread.pv_last) {
            pv_first = thread.pv_last;
            for (thread.pv_last++; thread.pv_last < candidates.size(); thread.pv_last++)
                if (candidates[thread.pv_last].tb_rank != candidates[pv_first].tb_rank)
                    break;
        }
        aspiration_search(thread, ss, it);

        // The lines searched so far in order, and reported when the main
        // thread stops, finishes the lines or has run for a while.
        std::stable_sort(candidates.begin() + pv_first, candidates.begin() + thread.pv_index + 1);
        if (it.main &&
            (stop_seen(thread) || thread.pv_index + 1 == size_t(it.multipv) || Time.elapsed() > InfoLinesAfterMs))
            print_info(thread, thread.root_depth, it.alpha, it.beta);
    }
}

// Time use: the falling-score factor is (318 + 6 drop since the last search
// + 6 drop since four iterations ago) / 825, within [0.5, 1.5].
constexpr double FallingBase = 318;
constexpr double FallingPerScoreDrop = 6;
constexpr double FallingDivisor = 825.0;
constexpr double FallingMin = 0.5;
constexpr double FallingMax = 1.5;
// A best move stable for this many iterations lets the search use less time.
constexpr int StableBestMoveDepths = 9;
constexpr double StableReductionFactor = 1.92;
constexpr double UnstableReductionFactor = 0.95;
// The time reduction: (1.47 + the previous search's) / (2.32 * factor).
constexpr double TimeReductionBase = 1.47;
constexpr double TimeReductionDivisor = 2.32;
// The time grows by this share of itself for each best-move change per thread (older changes count half).
constexpr double InstabilityPerChange = 2;
// Past this share of the total time the next iteration does not deepen.
constexpr double KeepDepthShare = 0.58;

// The main thread's use of the clock after an iteration: more when the score
// falls or the best move keeps changing; stops the search (or waits for the
// ponder hit) once the elapsed time passes the budget.
void manage_time(Thread& thread, Iterations& it) {
    MainThread* main = it.main;
    RootCandidates& candidates = thread.root_candidates;
    double falling = (FallingBase + FallingPerScoreDrop * (main->best_previous_score - it.best_value) +
                      FallingPerScoreDrop * (main->iteration_scores[main->iteration_index] - it.best_value)) /
                     FallingDivisor;
    falling = std::clamp(falling, FallingMin, FallingMax);
    it.reduction_factor = it.last_best_depth + StableBestMoveDepths < thread.completed_depth ? StableReductionFactor
                                                                                             : UnstableReductionFactor;
    const double reduction =
        (TimeReductionBase + main->previous_time_reduction) / (TimeReductionDivisor * it.reduction_factor);
    for (Thread* t : Pool.threads) {
        it.summed_changes += double(t->best_move_changes.load());
        t->best_move_changes = 0;
    }
    const double instability = 1 + InstabilityPerChange * it.summed_changes / double(Pool.size());
    double total = double(Time.optimum_time) * falling * reduction * instability;
    if (candidates.size() == 1)
        total = 0;
    if (double(Time.elapsed()) > total) {
        if (main->ponder)
            main->stop_on_ponderhit = true;
        else
            WorkerPool::stop = true;
    } else if (WorkerPool::increase_depth && !main->ponder && double(Time.elapsed()) > total * KeepDepthShare) {
        WorkerPool::increase_depth = false;
    } else {
        WorkerPool::increase_depth = true;
    }
}

// Scores of the main thread's last iterations, for the falling-score factor.
constexpr int IterationScoreCount = 4;

// After an iteration: the completed depth, the depth at which the best move
// last changed, a found mate that ends the search, and on the main thread
// the weakened move and the time use.
void end_iteration(Thread& thread, Iterations& it) {
    RootCandidates& candidates = thread.root_candidates;
    if (!stop_seen(thread))
        thread.completed_depth = thread.root_depth;
    if (candidates[0].line[0] != it.last_best_move) {
        it.last_best_move = candidates[0].line[0];
        it.last_best_depth = thread.root_depth;
    }
    // With several lines the last one searched is the weakest; the mate found
    // is the first line's.
    const Value best = it.multipv > 1 ? candidates[0].score : it.best_value;
    // A ponder search or an infinite analysis answers only after ponderhit or
    // stop, so then the main thread ends its deepening and waits.
    if (Limits.mate && best >= MateInMaxPly && MateValue - best <= 2 * Limits.mate) {
        if (!Pool.main()->ponder && !Limits.infinite)
            WorkerPool::stop = true;
        else if (it.main)
            it.mate_found = true;
    }
    MainThread* main = it.main;
    if (!main)
        return;

    if (it.skill_active && thread.root_depth == it.skill_level + 1)
        pick_weakened_move(it.skill_level, it.multipv);
    if (clock_controlled() && !WorkerPool::stop && !main->stop_on_ponderhit)
        manage_time(thread, it);
    main->iteration_scores[main->iteration_index] = it.best_value;
    main->iteration_index = (main->iteration_index + 1) % IterationScoreCount;
}

}  // namespace

void iterate(Thread& thread) {
    Iterations it;
    it.main = thread.thread_index == 0 ? static_cast<MainThread*>(&thread) : nullptr;
    MainThread* main = it.main;
    RootCandidates& candidates = thread.root_candidates;

    Move root_line[MaxPly + 1];
    SearchFrame* ss = set_up_root_frames(thread, root_line);
    // The previous search's score stands in for the scores of the iterations before the first.
    if (main) {
        std::fill(std::begin(main->iteration_scores), std::end(main->iteration_scores),
                  main->best_previous_score == InfiniteValue ? 0 : main->best_previous_score);
        main->iteration_index = 0;
        main->weakened_move = NoMove;
    }
    shift_early_ply_stats(thread.stats);
    it.multipv = int(UserSettings.multipv);
    choose_skill_level(it);
    it.multipv = std::min(it.multipv, int(candidates.size()));
    thread.hit_average = InitialHitAverage;
    begin_search_style(thread);
    it.depth_limit = depth_limit();

    for (thread.root_depth = 1;; ++thread.root_depth) {
        // The main thread finishes its first search of the root, at depth 1,
        // whatever stops the search meanwhile; the answer is then a searched move.
        thread.holds_stop = main && thread.root_depth == 1;
        if (thread.root_depth > MaxPly - 1 || stop_seen(thread) || it.mate_found ||
            (it.depth_limit && main && thread.root_depth > it.depth_limit))
            break;
        if (main)
            it.summed_changes *= 0.5;  // older best-move changes count half
        for (RootCandidate& c : candidates)
            c.previous_score = c.score;
        if (!WorkerPool::increase_depth)
            ++it.search_again;
        search_lines(thread, ss, it);
        end_iteration(thread, it);
    }

    // The main thread keeps its time reduction and plays the weakened move.
    thread.holds_stop = false;
    if (!main)
        return;
    main->previous_time_reduction = it.reduction_factor;
    if (it.skill_active) {
        Move chosen = main->weakened_move ? main->weakened_move : pick_weakened_move(it.skill_level, it.multipv);
        auto found = std::find(candidates.begin(), candidates.end(), chosen);
        if (found != candidates.end())
            std::swap(candidates[0], *found);
    }
}

namespace {

// The main thread looks at the clock once per this many nodes (fewer under a node limit).
constexpr int TimeCheckNodes = 1024;
// The debug counters are printed once per this many milliseconds.
constexpr int64_t DebugCountersEveryMs = 1000;
// A clock-controlled search stops this many milliseconds before its maximum time.
constexpr int64_t MaximumTimeMarginMs = 10;

}  // namespace

void time_check(MainThread& main) {
    if (--main.call_countdown > 0)
        return;
    main.call_countdown =
        Limits.nodes ? int(std::min<int64_t>(TimeCheckNodes, Limits.nodes / TimeCheckNodes)) : TimeCheckNodes;

    static int64_t mark = platform::now_ms();
    const int64_t elapsed = Time.elapsed();
    if (Time.start_time + elapsed - mark >= DebugCountersEveryMs) {
        mark = Time.start_time + elapsed;
        platform::print_debug_counters();
    }
    if (main.ponder)
        return;
    if ((clock_controlled() && (elapsed > Time.maximum_time - MaximumTimeMarginMs || main.stop_on_ponderhit)) ||
        (Limits.movetime && elapsed >= Limits.movetime) || (Limits.nodes && int64_t(nodes_searched()) >= Limits.nodes))
        WorkerPool::stop = true;
}

PvReport pv_report(const board::Position& pos, int depth, Value alpha, Value beta) {
    const Thread& thread = *static_cast<const Thread*>(pos.owner());
    const RootCandidates& candidates = thread.root_candidates;
    const int64_t elapsed = Time.elapsed() + 1;
    const size_t lines = std::min(size_t(UserSettings.multipv), candidates.size());
    const uint64_t nodes = nodes_searched();
    const uint64_t tbhits = tb_hits() + (root_in_tablebases ? candidates.size() : 0);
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
        const bool tb = root_in_tablebases && std::abs(v) <= MateInMaxPly - 1;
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
