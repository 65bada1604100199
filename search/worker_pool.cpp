// The pool of search threads: resizing, starting a search, full-depth marking, node sums and the best-thread vote.
#include "search/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "board/movegen.h"
#include "eval/bitbase.h"
#include "livebook/live_book.h"
#include "nnue/network.h"
#include "search/alpha_beta.h"
#include "search/root_ranking.h"
#include "search/settings.h"
#include "search/tt.h"

namespace orvane::search {

// Owns the search threads and takes them through each search. launch_search waits for the
// MainThread, resets the shared flags, gives every thread its own copy of the root position and
// candidates, and wakes the MainThread alone; the helpers stay parked until wake_other_threads.
// After wait_other_threads the per-thread results are at rest and best_thread can compare them.
// The setup writes take no lock of their own, so they must be finished before the wake-up that
// hands them to a thread.
WorkerPool Pool;

namespace {

// The finished ponder or infinite search sleeps on this until ponderhit or
// stop, instead of taking a core from the opponent. The flags are written
// before the notification, under the mutex, so no wake-up is lost; the
// bounded wait covers a flag set without request_stop().
std::mutex signal_mutex;
std::condition_variable signal;
constexpr auto SignalRecheck = std::chrono::milliseconds(100);

void notify_waiting_search() {
    std::lock_guard<std::mutex> lock(signal_mutex);
    signal.notify_all();
}

}  // namespace

void request_stop() {
    WorkerPool::stop.store(true, std::memory_order_seq_cst);
    notify_waiting_search();
}

void request_ponderhit() {
    Pool.main()->ponder.store(false, std::memory_order_seq_cst);
    notify_waiting_search();
}

void wait_for_ponderhit_or_stop(MainThread& main) {
    std::unique_lock<std::mutex> lock(signal_mutex);
    while (!WorkerPool::stop && (main.ponder || Limits.infinite))
        signal.wait_for(lock, SignalRecheck);
}

namespace {

// Ends every thread, after the running search.
void end_threads() {
    if (Pool.threads.empty())
        return;
    Pool.main()->wait_until_idle();
    while (!Pool.threads.empty()) {
        delete Pool.threads.back();
        Pool.threads.pop_back();
    }
}

// Creates the MainThread and n - 1 helpers; false, with none left, when the
// memory or the OS threads for all of them cannot be had.
bool create_threads(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        Thread* t = i == 0 ? new MainThread(0) : new Thread(unsigned(i));
        if (t && !t->started()) {
            delete t;
            t = nullptr;
        }
        if (!t) {
            end_threads();
            return false;
        }
        Pool.threads.push_back(t);
    }
    return true;
}

}  // namespace

bool resize_pool(size_t n) {
    const size_t previous = Pool.threads.size();
    end_threads();
    // No threads at all: the program ends, and a contribution still on its way with it.
    if (n == 0) {
        livebook::close_live_book();
        return true;
    }

    // Threads that cannot be had leave the pool as it was (at least one thread).
    const bool made = create_threads(n);
    if (!made && !create_threads(std::max<size_t>(previous, 1)) && !create_threads(1)) {
        std::fprintf(stderr, "Failed to start a search thread\n");
        std::exit(1);
    }
    clear_threads();

    const int count = int(Pool.threads.size());
    search::tt::set_clear_thread_count(count);
    search::tt::resize(size_t(search::UserSettings.hash_mb));
    search::init_reductions(count);
    livebook::live_book_init();
    return made;
}

void clear_threads() {
    for (Thread* t : Pool.threads)
        t->clear_stats();
    if (Pool.threads.empty())
        return;
    MainThread* main = Pool.main();
    main->call_countdown = 0;
    main->best_previous_score = InfiniteValue;
    main->previous_time_reduction = 1.0;
}

void launch_search(board::Position& pos, std::unique_ptr<board::StateHistory>& states,
                   const search::SearchLimits& limits, bool ponder) {
    MainThread* main = Pool.main();
    main->wait_until_idle();
    // A network asked for during the previous search is loaded now that no thread reads the old one.
    nnue::init_pending_network();
    // Built before the first search rather than at start-up, and never in the
    // middle of a search, where the evaluation would wait for it.
    eval::init_bitbase();

    main->stop_on_ponderhit = false;
    WorkerPool::stop = false;
    WorkerPool::increase_depth = true;
    main->ponder = ponder;

    search::Limits = limits;
    search::SearchEvalFile = search::UserSettings.eval_file;

    search::RootCandidates candidates;
    for (const ScoredMove& m : board::LegalMoveList(pos))
        if (limits.searchmoves.empty() ||
            std::find(limits.searchmoves.begin(), limits.searchmoves.end(), m.move) != limits.searchmoves.end())
            candidates.emplace_back(m.move);

    if (!candidates.empty())
        rank_root_candidates(pos, candidates);

    if (states)
        Pool.root_states = std::move(states);

    const std::string fen = pos.to_fen();
    for (Thread* t : Pool.threads) {
        t->nodes_count = 0;
        t->tb_hits_count = 0;
        t->best_move_changes = 0;
        t->verify_min_ply = 0;
        t->root_depth = 0;
        t->completed_depth = 0;
        t->root_candidates = candidates;
        t->root_position.set_from_fen(fen, pos.is_chess960(), &t->root_state, t);
        t->root_position.record_changes = nnue::use_network;
        if (Pool.root_states && !Pool.root_states->empty())
            t->root_state = Pool.root_states->back();
    }

    main->wake_to_search();
}

bool search_running() {
    if (Pool.threads.empty())
        return false;
    MainThread* main = Pool.main();
    // searching is a plain bool that the worker changes under this mutex, so it is read under the
    // mutex too.
    std::lock_guard<std::mutex> lock(main->mutex);
    return main->searching;
}

void wake_other_threads() {
    for (size_t i = 1; i < Pool.threads.size(); ++i)
        Pool.threads[i]->wake_to_search();
}

void wait_other_threads() {
    // Starts at 1 because a MainThread calling this would wait for itself: its own searching flag
    // falls only after its search() returns.
    for (size_t i = 1; i < Pool.threads.size(); ++i)
        Pool.threads[i]->wait_until_idle();
}

Thread* best_thread() {
    Thread* best = Pool.main();
    Value min_score = NoValue;
    for (Thread* t : Pool.threads)
        min_score = std::min(min_score, Value(t->root_candidates[0].score));

    std::map<Move, int64_t> votes;
    // Threads with the same best move add up their votes. With a lowest score of 10, a thread at
    // score 30 and depth 12 gives (20 + 14) * 12 = 408, while three threads agreeing on another
    // move at score 10 and depth 10 give 3 * 14 * 10 = 420 and outvote it. The 14 keeps the lowest
    // scorer's vote above zero once it has completed a depth.
    for (Thread* t : Pool.threads)
        votes[t->root_candidates[0].move()] +=
            int64_t(t->root_candidates[0].score - min_score + 14) * int64_t(t->completed_depth);

    // Once the best score so far is a decisive win or loss, only a higher score displaces it.
    // Otherwise a decisive win takes over at once, and a non-losing score needs strictly more
    // votes, so on a tie the earlier thread stays.
    for (Thread* t : Pool.threads) {
        // A thread stopped before it completed an iteration has no result.
        if (t->completed_depth == 0)
            continue;
        Value best_score = best->root_candidates[0].score;
        Value score = t->root_candidates[0].score;
        if (std::abs(best_score) >= TablebaseWinInMaxPly) {
            if (score > best_score)
                best = t;
        } else if (score >= TablebaseWinInMaxPly) {
            best = t;
        } else if (score > -TablebaseWinInMaxPly &&
                   votes[t->root_candidates[0].move()] > votes[best->root_candidates[0].move()]) {
            best = t;
        }
    }
    return best;
}

void mark_full_depth(int n) {
    const int count = int(Pool.threads.size());
    // With 8 threads and n = 2, threads 6 and 7 are marked. The others are set to false, which
    // removes marks from an earlier call; n = 0 clears them all.
    for (int i = 0; i < count; ++i)
        Pool.threads[i]->full_depth = i >= count - n;
}

uint64_t nodes_searched() {
    uint64_t sum = 0;
    // Relaxed loads suffice for a plain count. During a search the threads keep counting, so the
    // sum is a running figure and not an exact snapshot.
    for (const Thread* t : Pool.threads)
        sum += t->nodes_count.load(std::memory_order_relaxed);
    return sum;
}

uint64_t tb_hits() {
    uint64_t sum = 0;
    for (const Thread* t : Pool.threads)
        sum += t->tb_hits_count.load(std::memory_order_relaxed);
    return sum;
}

}  // namespace orvane::search
