// Usage: datagen --output FILE [--threads N] [--nodes N | --depth D] [--soft-nodes N] [--probe-nodes N] [--hash MB]
//                [--time SECONDS] [--positions N] [--seed S] [--network FILE] [--recover]
//                [--random-plies MIN-MAX] [--chess960 PERCENT] [--double-chess960 PERCENT]
//                [--drop-winning-captures] [--max-eval-gap N] [--keep PERCENT]
//
// Self-play data for the network trainer. Every worker is a process of its
// own (the search's thread pool is one per process): it plays games from the
// start position with 8 to 12 random opening plies (moves that lose no
// material by the exchange rule; openings that a first search finds
// lopsided are replayed) and then one fixed-node
// (or fixed-depth) search per move, and records every searched position that
// is not in check and whose best move is quiet, with the search score and the
// game result (format in record.h). The transposition table lives through
// the game. Workers append each finished game to FILE.partN with whole
// writes; at the end the parts are appended to FILE under a journal
// (store_io.h), so runs can add to an existing file, and a run killed at any
// point loses at most its unfinished games: the next run on the same FILE
// (or --recover, which only does that and exits) cuts partial records off
// and merges the parts left behind before it starts. Without --network the
// classical evaluation scores the positions.
//
// Two options spend fewer nodes on the same data:
//   --soft-nodes S  with --nodes N: each search goes to a target depth, at
//                   most N nodes; the target rises by one after a search that
//                   completed it in under S nodes and falls to the completed
//                   depth after one stopped by N. The searches end on whole
//                   iterations; at 4000 and 1000 they are about a ply
//                   shallower than 4000-node ones and cost half the nodes.
//   --probe-nodes P positions in check and positions whose P-node search
//                   picks a capture or promotion are played on with that
//                   search's move: the quiet filter drops them anyway. The
//                   probe runs only in check or when a capture or promotion
//                   loses nothing by the exchange rule.
//
// Options for other data (all off by default):
//   --random-plies MIN-MAX  the random opening plies (default 8-12).
//   --chess960 P, --double-chess960 P  P percent of the games start from a
//                   random Chess960 back rank, shared by both sides or one
//                   for each side (start_position.h).
//   --drop-winning-captures  also drop positions where the side to move has
//                   a capture or promotion that wins material by the exchange
//                   rule: their score hangs on that tactic. Such positions
//                   get only the probe search (with --probe-nodes).
//   --max-eval-gap N  also drop positions whose search score and static
//                   evaluation differ by more than N internal units.
//   --keep P        keep P percent of the positions that pass the filters,
//                   drawn at random, so that a number of positions spans more games.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "platform/platform.h"
#include "search/search_types.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tools/network/datagen/game_random.h"
#include "tools/network/datagen/record.h"
#include "tools/network/datagen/start_position.h"
#include "tools/network/datagen/store_io.h"
#include "uci/options.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

struct Settings {
    std::string output;
    int threads = int(std::thread::hardware_concurrency());
    int64_t nodes = 5000;
    int depth = 0;
    double seconds = 60;
    uint64_t positions = 0;  // 0: no target, only the time
    uint64_t seed = 1;
    std::string network;      // empty: classical evaluation
    int64_t soft_nodes = 0;   // 0: every search runs to the node limit
    int64_t probe_nodes = 0;  // 0: every position gets the full search
    int hash_mb = 16;
    bool recover_only = false;
    int random_plies_min = 8, random_plies_max = 12;
    tools::StartMix start_mix;
    bool drop_winning_captures = false;
    int max_eval_gap = 0;  // 0: no bound
    int keep_percent = 100;
};

// Game rules of the generator; scores are the searching side's view, internal units.
constexpr int WinBound = 1200;  // about 5.8 pawns
constexpr int WinPlies = 8;     // consecutive searched plies beyond the bound
constexpr int DrawBound = 12;
constexpr int DrawPlies = 20;
constexpr int DrawFromPly = 80;
constexpr int PlyCap = 400;
// An opening whose first search finds one side ahead by more than this is
// replayed: lopsided games teach little and crowd the data with lost positions.
constexpr int OpeningBound = 300;

// Shared between the parent and the worker processes (anonymous shared mapping).
struct Shared {
    std::atomic<uint64_t> positions[256];
    std::atomic<uint64_t> games[256];
    // Every worker's searches: full searches and their nodes, the completed
    // depths of the recorded ones, and all nodes (full, probe and opening searches).
    std::atomic<uint64_t> full_searches, depth_sum, full_nodes, all_nodes;
    // Quiet positions dropped by --drop-winning-captures, --max-eval-gap and --keep.
    std::atomic<uint64_t> dropped_captures, dropped_gap, dropped_sampling;
    std::atomic<bool> stop;
};

// Set by SIGINT or SIGTERM in the parent: stop early but keep what was generated.
volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

bool insufficient_material(const board::Position& pos) {
    if (pos.type_pieces(Pawn) | pos.type_pieces(Rook) | pos.type_pieces(Queen))
        return false;
    return __builtin_popcountll(pos.type_pieces(Knight) | pos.type_pieces(Bishop)) <= 1;
}

struct Game {
    tools::StartPosition start;
    std::vector<Move> moves;
    board::StateHistory states;
    board::Position pos;

    void reset(const tools::StartPosition& from) {
        start = from;
        moves.clear();
        states.clear();
        states.emplace_back();
        pos.set_from_fen(start.fen, start.chess960, &states.back(), nullptr);
    }
    void play(Move m) {
        moves.push_back(m);
        states.emplace_back();
        pos.apply_move(m, states.back());
    }
};

struct SearchResult {
    Move best;
    int score;
    int completed_depth;
    int64_t nodes;
    int static_eval;  // only with `with_static_eval`
};

// One search of the game's current position on the pool, to `depth` (0: no
// depth limit) and at most `nodes` nodes.
SearchResult search_position(const Game& game, int depth, int64_t nodes, bool with_static_eval = false) {
    auto states = std::make_unique<board::StateHistory>(1);
    board::Position pos;
    pos.set_from_fen(game.start.fen, game.start.chess960, &states->back(), search::Pool.main());
    for (Move m : game.moves) {
        states->emplace_back();
        pos.apply_move(m, states->back());
    }
    search::SearchLimits limits;
    limits.depth = depth;
    limits.nodes = nodes;
    limits.start_time = platform::now_ms();
    search::launch_search(pos, states, limits, false);
    search::Pool.main()->wait_until_idle();
    const search::RootCandidate& best = search::Pool.main()->root_candidates[0];
    SearchResult r{best.line[0], best.score, search::Pool.main()->completed_depth, int64_t(search::nodes_searched()),
                   0};
    if (with_static_eval)
        r.static_eval = nnue::evaluate_position(pos);
    return r;
}

// The searches of one game: the full search of each position, with the
// adaptive depth target of --soft-nodes.
struct Searcher {
    const Settings& settings;
    Shared* shared;
    int target_depth = 0;  // 0: not known yet (the first search runs to the node limit)

    SearchResult full(const Game& game) {
        bool eval = settings.max_eval_gap > 0;
        SearchResult r = settings.depth > 0         ? search_position(game, settings.depth, 0, eval)
                         : settings.soft_nodes <= 0 ? search_position(game, 0, settings.nodes, eval)
                                                    : search_position(game, target_depth, settings.nodes, eval);
        if (settings.depth == 0 && settings.soft_nodes > 0) {
            if (target_depth == 0 || r.nodes >= settings.nodes)
                target_depth = std::max(1, r.completed_depth);
            else if (r.nodes < settings.soft_nodes)
                ++target_depth;
        }
        shared->full_searches += 1;
        shared->full_nodes += uint64_t(r.nodes);
        shared->all_nodes += uint64_t(r.nodes);
        return r;
    }
    SearchResult probe(const Game& game) {
        SearchResult r = search_position(game, 0, settings.probe_nodes);
        shared->all_nodes += uint64_t(r.nodes);
        return r;
    }
};

// Whether the side to move has a capture or promotion that loses nothing by
// the exchange rule: without one the best move is seldom a capture, and the
// probe search is skipped.
bool has_sound_capture(const board::Position& pos) {
    board::LegalMoveList legal(pos);
    for (int k = 0; k < int(legal.size()); ++k) {
        Move m = legal.moves[k].move;
        if (pos.is_capture_or_promotion(m) && pos.exchange_at_least(m, 0))
            return true;
    }
    return false;
}

// Whether the side to move has a capture or promotion that wins material by the exchange rule.
bool has_winning_capture(const board::Position& pos) {
    board::LegalMoveList legal(pos);
    for (int k = 0; k < int(legal.size()); ++k) {
        Move m = legal.moves[k].move;
        if (pos.is_capture_or_promotion(m) && pos.exchange_at_least(m, 1))
            return true;
    }
    return false;
}

// Plays one game; returns its result from White's view and appends its records to `out`.
int play_game(Game& game, const Settings& settings, Shared* shared, uint64_t& rng, std::vector<tools::Record>& out) {
    size_t first = out.size();
    int result = 0;
    while (true) {
        game.reset(tools::draw_start_position(settings.start_mix, rng));
        int random_plies = settings.random_plies_min +
                           int(tools::splitmix(rng) % (settings.random_plies_max - settings.random_plies_min + 1));
        bool ok = true;
        for (int i = 0; i < random_plies; ++i) {
            board::LegalMoveList legal(game.pos);
            if (legal.size() == 0) {
                ok = false;
                break;
            }
            // Random moves that do not lose material by the exchange rule, so
            // the openings look like chess rather than a string of blunders.
            Move sound[256];
            int n = 0;
            for (int k = 0; k < int(legal.size()); ++k)
                if (game.pos.exchange_at_least(legal.moves[k].move, 0))
                    sound[n++] = legal.moves[k].move;
            game.play(n > 0 ? sound[tools::splitmix(rng) % n] : legal.moves[tools::splitmix(rng) % legal.size()].move);
        }
        if (!ok || board::LegalMoveList(game.pos).size() == 0)
            continue;
        search::tt::clear();
        search::clear_threads();
        // The opening check needs only a rough verdict: with a soft limit it
        // gets the soft number of nodes.
        int64_t opening_nodes = settings.depth > 0 ? 0 : settings.soft_nodes > 0 ? settings.soft_nodes : settings.nodes;
        SearchResult first = search_position(game, settings.depth, opening_nodes);
        shared->all_nodes += uint64_t(first.nodes);
        if (std::abs(first.score) <= OpeningBound)
            break;
    }
    search::tt::clear();
    search::clear_threads();

    Searcher searcher{settings, shared};
    int win_run = 0, win_sign = 0, draw_run = 0;
    while (true) {
        const board::Position& pos = game.pos;
        Color us = pos.side_to_move();
        if (board::LegalMoveList(pos).size() == 0) {
            result = pos.in_check() ? (us == White ? -1 : 1) : 0;
            break;
        }
        if (pos.halfmove_clock() >= 100 || pos.repeat_distance() != 0 || insufficient_material(pos) ||
            int(game.moves.size()) >= PlyCap) {
            result = 0;
            break;
        }
        SearchResult r{};
        bool probed = false;
        bool winning_capture = settings.drop_winning_captures && has_winning_capture(pos);
        if (settings.probe_nodes > 0 && (pos.in_check() || winning_capture || has_sound_capture(pos))) {
            r = searcher.probe(game);
            probed = pos.in_check() || winning_capture || pos.is_capture_or_promotion(r.best);
            if (probed && winning_capture && !pos.in_check() && !pos.is_capture_or_promotion(r.best))
                shared->dropped_captures += 1;
        }
        if (!probed) {
            r = searcher.full(game);
            if (!pos.in_check() && !pos.is_capture_or_promotion(r.best)) {
                if (winning_capture)
                    shared->dropped_captures += 1;
                else if (settings.max_eval_gap > 0 && std::abs(r.score - r.static_eval) > settings.max_eval_gap)
                    shared->dropped_gap += 1;
                else if (settings.keep_percent < 100 && int(tools::splitmix(rng) % 100) >= settings.keep_percent)
                    shared->dropped_sampling += 1;
                else {
                    out.push_back(tools::pack_position(pos, r.score, int(game.moves.size())));
                    shared->depth_sum += uint64_t(r.completed_depth);
                }
            }
        }
        Move best = r.best;
        int score = r.score;

        int white_score = us == White ? score : -score;
        int sign = white_score >= WinBound ? 1 : white_score <= -WinBound ? -1 : 0;
        win_run = sign != 0 && sign == win_sign ? win_run + 1 : sign != 0 ? 1 : 0;
        win_sign = sign;
        if (win_run >= WinPlies) {
            result = sign;
            break;
        }
        draw_run = int(game.moves.size()) >= DrawFromPly && std::abs(score) <= DrawBound ? draw_run + 1 : 0;
        if (draw_run >= DrawPlies) {
            result = 0;
            break;
        }
        game.play(best);
    }
    for (size_t i = first; i < out.size(); ++i)
        out[i].result = int8_t(result);
    return result;
}

void run_worker(int index, const Settings& settings, Shared* shared) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0)
        dup2(null_fd, 1);  // the search's info and bestmove lines
    uci::register_options();
    uci::init_tables();
    uci::set_option("Hash", std::to_string(settings.hash_mb));
    bool use_network = !settings.network.empty();
    nnue::use_network = use_network;
    uci::set_option("EvalFile", use_network ? settings.network : std::string(nnue::DefaultNetworkName));
    uci::set_option("Use NNUE", use_network ? "true" : "false");
    search::resize_pool(1);
    if (use_network && nnue::loaded_network_name() != settings.network) {
        std::fprintf(stderr, "worker %d: cannot load %s\n", index, settings.network.c_str());
        std::exit(1);
    }

    std::string part = settings.output + ".part" + std::to_string(index);
    uint64_t rng = tools::worker_rng_state(settings.seed, index);
    Game game;
    std::vector<tools::Record> records;
    while (!shared->stop.load()) {
        records.clear();
        play_game(game, settings, shared, rng, records);
        if (!tools::append_whole(part, records)) {
            std::fprintf(stderr, "worker %d: cannot write %s\n", index, part.c_str());
            std::exit(1);
        }
        shared->positions[index] += records.size();
        shared->games[index] += 1;
    }
    search::resize_pool(0);
    std::exit(0);
}

bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--recover") {
            s.recover_only = true;
            continue;
        }
        if (a == "--drop-winning-captures") {
            s.drop_winning_captures = true;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            return false;
        if (a == "--output")
            s.output = v;
        else if (a == "--threads")
            s.threads = std::atoi(v);
        else if (a == "--nodes")
            s.nodes = std::atoll(v);
        else if (a == "--depth")
            s.depth = std::atoi(v);
        else if (a == "--time")
            s.seconds = std::atof(v);
        else if (a == "--positions")
            s.positions = std::strtoull(v, nullptr, 10);
        else if (a == "--seed")
            s.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--network")
            s.network = v;
        else if (a == "--soft-nodes")
            s.soft_nodes = std::atoll(v);
        else if (a == "--probe-nodes")
            s.probe_nodes = std::atoll(v);
        else if (a == "--hash")
            s.hash_mb = std::atoi(v);
        else if (a == "--random-plies") {
            if (std::sscanf(v, "%d-%d", &s.random_plies_min, &s.random_plies_max) != 2)
                return false;
        } else if (a == "--chess960")
            s.start_mix.chess960_percent = std::atoi(v);
        else if (a == "--double-chess960")
            s.start_mix.double_chess960_percent = std::atoi(v);
        else if (a == "--max-eval-gap")
            s.max_eval_gap = std::atoi(v);
        else if (a == "--keep")
            s.keep_percent = std::atoi(v);
        else
            return false;
        ++i;
    }
    return !s.output.empty() && s.threads >= 1 && s.threads <= 256 && s.hash_mb >= 1 && s.soft_nodes >= 0 &&
           s.probe_nodes >= 0 && (s.soft_nodes == 0 || (s.depth == 0 && s.soft_nodes <= s.nodes)) &&
           s.random_plies_min >= 0 && s.random_plies_min <= s.random_plies_max && s.random_plies_max <= 40 &&
           s.start_mix.chess960_percent >= 0 && s.start_mix.double_chess960_percent >= 0 &&
           s.start_mix.chess960_percent + s.start_mix.double_chess960_percent <= 100 && s.max_eval_gap >= 0 &&
           s.keep_percent >= 1 && s.keep_percent <= 100;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: datagen --output FILE [--threads N] [--nodes N | --depth D] [--soft-nodes N] "
                     "[--probe-nodes N] [--hash MB] [--time SECONDS] [--positions N] [--seed S] [--network FILE] "
                     "[--recover] [--random-plies MIN-MAX] [--chess960 PERCENT] [--double-chess960 PERCENT] "
                     "[--drop-winning-captures] [--max-eval-gap N] [--keep PERCENT]\n");
        return 2;
    }
    // Parts and merges left by a run that was killed go into FILE first, so
    // that this run's workers start on empty parts.
    int leftover = tools::count_parts(settings.output);
    if (leftover > 0 || tools::file_size(settings.output + ".merge") >= 0 ||
        std::max<int64_t>(0, tools::file_size(settings.output)) % int64_t(tools::RecordSize) != 0) {
        int64_t recovered = tools::merge_parts(settings.output, leftover);
        if (recovered < 0) {
            std::fprintf(stderr, "cannot recover the parts of %s\n", settings.output.c_str());
            return 1;
        }
        std::fprintf(stderr, "recovered %lld positions of an interrupted run into %s\n", (long long)recovered,
                     settings.output.c_str());
    }
    if (settings.recover_only)
        return 0;
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    Shared* shared = new (mem) Shared();
    platform::init_paths(argv[0]);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::vector<pid_t> workers;
    for (int i = 0; i < settings.threads; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            std::signal(SIGINT, SIG_IGN);  // the parent ends the workers through the stop flag
            std::signal(SIGTERM, SIG_IGN);
            run_worker(i, settings, shared);
        }
        if (pid < 0) {
            std::perror("fork");
            shared->stop = true;
            break;
        }
        workers.push_back(pid);
    }

    auto start = std::chrono::steady_clock::now();
    uint64_t total = 0, games = 0;
    while (true) {
        for (int i = 0; i < 20 && !interrupted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total = games = 0;
        for (size_t i = 0; i < workers.size(); ++i) {
            total += shared->positions[i];
            games += shared->games[i];
        }
        double rate = total / elapsed;
        double left = settings.seconds - elapsed;
        if (settings.positions && rate > 0)
            left = std::min(left, (double(settings.positions) - double(total)) / rate);
        std::fprintf(stderr, "\rpositions %llu  games %llu  %.0f pos/s  time left %.0f s   ", (unsigned long long)total,
                     (unsigned long long)games, rate, left > 0 ? left : 0.0);
        if (left <= 0 || interrupted)
            break;
    }
    shared->stop = true;
    std::fprintf(stderr, "\nfinishing the running games\n");
    int failed = 0;
    for (pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Append the parts in worker order under the merge journal, then remove them.
    int64_t written = tools::merge_parts(settings.output, int(workers.size()));
    if (written < 0) {
        std::fprintf(stderr, "cannot write %s\n", settings.output.c_str());
        return 1;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "wrote %llu positions from %llu games in %.0f s (%.0f pos/s) to %s\n",
                 (unsigned long long)written, (unsigned long long)games, elapsed, written / elapsed,
                 settings.output.c_str());
    uint64_t full = shared->full_searches.load();
    std::fprintf(stderr,
                 "%llu full searches of %.0f nodes on average; recorded positions searched to a mean completed "
                 "depth of %.2f; %.0f nodes per position\n",
                 (unsigned long long)full, full ? double(shared->full_nodes) / full : 0.0,
                 total ? double(shared->depth_sum) / double(total) : 0.0,
                 total ? double(shared->all_nodes) / double(total) : 0.0);
    if (settings.drop_winning_captures || settings.max_eval_gap > 0 || settings.keep_percent < 100)
        std::fprintf(
            stderr, "quiet positions dropped: %llu with a winning capture, %llu by the eval gap, %llu by --keep\n",
            (unsigned long long)shared->dropped_captures.load(), (unsigned long long)shared->dropped_gap.load(),
            (unsigned long long)shared->dropped_sampling.load());
    return failed ? 1 : 0;
}
