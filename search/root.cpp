// The root driver of every go: perft, settings, the Live Book, the search, the best thread and the bestmove line.
#include "search/root.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "eval/classical.h"
#include "learning/learning.h"
#include "livebook/live_book.h"
#include "nnue/network.h"
#include "platform/platform.h"
#include "platform/portable_math.h"
#include "search/iterative_deepening.h"
#include "search/report.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/time_manager.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tablebases/registry.h"

namespace orvane::search {

namespace {

// The depth cap of a limited strength grows exponentially with the Elo.
constexpr double StrengthDepthPerElo = 0.001399511228;
constexpr double StrengthDepthScale = 0.604686101;

// A game counts as decided past this score or this game ply (or within the tablebases).
constexpr Value DecidedScore = 1872;
constexpr int DecidedGamePly = 500;

// A weakened search of skill `level` pushes each line's score up by
// (top - score) * weakness + spread * random share, over this divisor, with
// weakness = base - step * level; the spread is at most a pawn.
constexpr uint32_t WeaknessBase = 120;
constexpr uint32_t WeaknessPerLevel = 2;
constexpr uint32_t WeaknessDivisor = 128;
// Multiplier of the xorshift generator's output.
constexpr uint64_t XorshiftMultiplier = 2685821657736338717ULL;

// The book may take this share (1 / divisor) of the move's optimum time or of
// its fixed time; whatever it takes is lost to the search.
constexpr int64_t BookShareDivisor = 2;

// How long the book may be waited for on this move: its share of the time
// the clock or a fixed move time allows, or no bound (-1) for a search
// limited otherwise (there `stop` ends the wait).
int64_t book_wait_budget() {
    int64_t allowed = -1;
    if (Limits.clock_given || Limits.time[White] || Limits.time[Black])
        allowed = Time.optimum_time;
    else if (Limits.movetime)
        allowed = Limits.movetime;
    return allowed < 0 ? -1 : std::max<int64_t>(0, allowed / BookShareDivisor - Time.elapsed());
}

}  // namespace

int strength_depth_for(int elo) {
    return int(std::round(platform::portable_exp(elo * StrengthDepthPerElo) * StrengthDepthScale));
}

void publish_settings() {
    SearchSettings::learning_enabled = learning::learning_mode != learning::LearningMode::Off;
    SearchSettings::limit_strength = UserSettings.limit_strength;
    SearchSettings::opening_variety = int32_t(UserSettings.opening_variety);
    SearchSettings::style_brask = UserSettings.style_brask;
    SearchSettings::style_quillon = UserSettings.style_quillon;
    SearchSettings::style_dormet = UserSettings.style_dormet;
    const int elo = int(UserSettings.elo);
    SearchSettings::target_elo = elo;
    SearchSettings::strength_depth = SearchSettings::limit_strength ? strength_depth_for(elo) : 0;
    SearchSettings::elo_level = elo_level_for(elo);
    SearchSettings::elo_gate_pieces = elo > 1999;
    SearchSettings::elo_gate_winnable = elo > 2199;
    SearchSettings::elo_gate_imbalance = elo > 2399;
    eval::elo_gate_pieces = SearchSettings::elo_gate_pieces;
    eval::elo_gate_winnable = SearchSettings::elo_gate_winnable;
    eval::elo_gate_imbalance = SearchSettings::elo_gate_imbalance;
}

uint64_t perft_count(board::Position& pos, int depth, bool* stopped) {
    return board::perft_count(
        pos, depth, [&](Move m, uint64_t count) { Report.perft_move(m, count, pos.is_chess960()); }, &WorkerPool::stop,
        stopped);
}

bool ponder_from_table(RootCandidate& candidate, board::Position& pos) {
    const Move first = candidate.line[0];
    if (first == NoMove)
        return false;
    board::PositionState st;
    pos.apply_move(first, st);
    bool found;
    const HashEntry* entry = tt::lookup(pos.key(), found);
    if (found) {
        const Move reply = entry->move();
        if (board::LegalMoveList(pos).contains(reply))
            candidate.line.push_back(reply);
    }
    pos.retract_move(first);
    return candidate.line.size() > 1;
}

bool game_is_decided(const board::Position& pos, Value score) {
    return (score != NoValue && std::abs(score) > DecidedScore) || pos.game_ply() > DecidedGamePly ||
           board::popcount(pos.pieces()) <= tablebases::largest_table_pieces;
}

Move weakened_choice(const RootCandidates& candidates, int level, int multipv, uint64_t& state) {
    const int top = candidates[0].score;
    const int last = candidates[multipv - 1].score;
    const uint32_t delta = uint32_t(std::min(top - last, PawnValueMg));
    const uint32_t weakness = uint32_t(WeaknessBase - WeaknessPerLevel * level);
    int best_score = -InfiniteValue;
    Move chosen = NoMove;
    for (int i = 0; i < multipv; ++i) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint32_t r = uint32_t(state * XorshiftMultiplier);
        const int score = candidates[i].score;
        const uint32_t push = (uint32_t(top - score) * weakness + delta * (r % weakness)) / WeaknessDivisor;
        if (score + int(push) >= best_score) {
            best_score = score + int(push);
            chosen = candidates[i].line[0];
        }
    }
    return chosen;
}

Move pick_weakened_move(int level, int multipv) {
    static uint64_t state = 0;
    static bool seeded = false;
    if (!seeded) {
        state = uint64_t(platform::now_ms());
        seeded = true;
    }
    MainThread* main = Pool.main();
    main->weakened_move = weakened_choice(main->root_candidates, level, multipv, state);
    return main->weakened_move;
}

void root_driver(MainThread& main) {
    board::Position& root = main.root_position;

    // go perft: count and print, no bestmove. A perft ended by stop or
    // quit says so instead of printing a total of the moves it finished.
    if (Limits.perft) {
        bool stopped = false;
        const uint64_t total = search::perft_count(root, Limits.perft, &stopped);
        main.nodes_count = total;
        Report.perft_total(total, stopped);
        return;
    }

    // The settings of this search, its time budget, the table's age, the learning and the network.
    SearchSettings::learning_enabled = learning::learning_mode != learning::LearningMode::Off;
    SearchSettings::limit_strength = UserSettings.limit_strength;
    init_time_budget(Limits, root.side_to_move(), root.game_ply());
    tt::next_age();
    if (SearchSettings::learning_enabled)
        learning::begin_search_learning(root);
    nnue::verify_network(SearchEvalFile);
    publish_settings();

    RootCandidates& candidates = main.root_candidates;
    if (candidates.empty()) {
        // No move to search: mated or stalemated, or nothing allowed.
        candidates.emplace_back(NoMove);
        Report.no_move(root.in_check() ? -MateValue : DrawValue);
    } else {
        // A book move that is a candidate is played without a search.
        const Move book_move =
            livebook::probe_live_book(root, Limits.infinite || Limits.mate != 0, book_wait_budget(), &WorkerPool::stop);
        if (book_move && std::find(candidates.begin(), candidates.end(), book_move) != candidates.end()) {
            livebook::note_book_hit();
            for (Thread* t : Pool.threads) {
                auto it = std::find(t->root_candidates.begin(), t->root_candidates.end(), book_move);
                std::swap(t->root_candidates[0], *it);
            }
        } else {
            livebook::note_book_miss();
            wake_other_threads();
            iterate(main);
        }
    }

    // A ponder search or an infinite analysis waits for ponderhit or stop.
    wait_for_ponderhit_or_stop(main);

    // Stop everybody and choose the thread whose move is played.
    WorkerPool::stop = true;
    wait_other_threads();
    Thread* best = &main;
    if (UserSettings.multipv == 1 && !Limits.depth && !UserSettings.limit_strength && candidates[0].line[0] != NoMove)
        best = best_thread();
    RootCandidate& chosen = best->root_candidates[0];
    main.best_previous_score = chosen.score;

    // What this search learned.
    if (SearchSettings::learning_enabled)
        learning::record_search_learning(root, best->completed_depth, chosen.score, chosen.line[0]);

    // The chosen thread's line (when it is not the main thread's) and the answer.
    if (best != &main)
        Report.pv_lines(pv_report(best->root_position, best->completed_depth, -InfiniteValue, InfiniteValue));
    const bool has_ponder = chosen.line.size() > 1 || ponder_from_table(chosen, best->root_position);
    Report.best_move(chosen.line[0], has_ponder, has_ponder ? chosen.line[1] : NoMove, root.is_chess960());

    // A decided game saves its learning; the book may get the move.
    if (SearchSettings::learning_enabled && game_is_decided(root, chosen.score))
        learning::finish_game_learning();
    if (livebook::UserSettings.enabled && livebook::UserSettings.contribute && livebook::retry_budget() == 0)
        livebook::contribute_live_book(root, chosen.line[0]);
}

}  // namespace orvane::search
