// The pool of search threads: creation, hand-over of a search, the shared stop flags and the best-thread vote.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "board/state_history.h"
#include "search/limits.h"
#include "search/thread.h"

namespace orvane::search {

// A flag that every search thread reads at every node, alone on its cache
// line: a neighbour written now and then (a lock taken for the output, say)
// would otherwise send every thread to fetch the line again.
struct alignas(64) SharedFlag : std::atomic<bool> {
    using std::atomic<bool>::atomic;
    using std::atomic<bool>::operator=;
};
static_assert(sizeof(SharedFlag) == 64, "a shared flag fills its cache line");

struct WorkerPool {
    std::vector<Thread*> threads;  // element 0 is the MainThread
    static inline SharedFlag stop{false};
    static inline SharedFlag increase_depth{true};
    // Records of the game being searched; every thread's root record chains into it.
    std::unique_ptr<board::StateHistory> root_states;

    MainThread* main() const { return static_cast<MainThread*>(threads.front()); }
    size_t size() const { return threads.size(); }
};

extern WorkerPool Pool;

// Whether `thread` is to end its search now: the pool's stop flag, unless the
// thread still holds it off (the MainThread's first iteration).
inline bool stop_seen(const Thread& thread) {
    return WorkerPool::stop.load(std::memory_order_relaxed) && !thread.holds_stop;
}

// True while the MainThread runs a search (or a perft). Only the command loop
// starts searches, so on its thread a false answer stays false.
bool search_running();

// Ends every thread (after the running search) and, for n > 0, creates the
// MainThread and n - 1 helpers, clears their statistics, resizes the
// transposition table to UserSettings.hash_mb and rebuilds the reduction table and the Live
// Book handle. n = 0 (program end) only ends the threads. Returns false when
// n threads cannot be had (memory, address space or OS threads): the pool
// then holds as many threads as before (at least one).
bool resize_pool(size_t n);

// Resets every thread's move-ordering statistics and the MainThread's
// time-control memory of the previous search.
void clear_threads();

// Waits for the running search, then starts a search of `pos` with `limits`
// on the MainThread. A non-null `states` is taken over as the game's records
// (it is empty afterwards); a null one keeps the records the pool holds.
// `pos` is only used to make and take back moves while the tablebases rank
// the root moves; it is the same on return.
void launch_search(board::Position& pos, std::unique_ptr<board::StateHistory>& states,
                   const search::SearchLimits& limits, bool ponder);

// Set the stop flag / clear the MainThread's ponder flag from outside the
// search, and wake a finished ponder or infinite search waiting for them.
void request_stop();
void request_ponderhit();

// On the MainThread after its own search: sleeps until stop, or until
// ponderhit for a ponder search, when the search is a ponder search or an
// infinite analysis; returns at once otherwise.
void wait_for_ponderhit_or_stop(MainThread& main);

// Starts / waits for every thread but the MainThread.
void wake_other_threads();
void wait_other_threads();

// The thread whose result is played: mate scores first, else a vote of the
// threads weighted by score and completed depth.
Thread* best_thread();

// Marks the last n threads of the pool as full-depth threads.
void mark_full_depth(int n);

// Sums over all threads of the current search.
uint64_t nodes_searched();
uint64_t tb_hits();

}  // namespace orvane::search
