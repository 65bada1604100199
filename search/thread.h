// Search threads: the per-thread search state, the OS thread with its idle/search hand-shake, and the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "board/position.h"
#include "platform/platform.h"
#include "search/history.h"
#include "search/search_types.h"
#include "search/worker_data.h"

namespace orvane::search {

// One search thread. The constructor starts the OS thread (8 MiB stack) and
// returns once it is idle; the destructor ends and joins it. Everything but
// the shared flags of the pool is private to the thread while it searches.
class alignas(64) Thread : public WorkerData {
  public:
    explicit Thread(unsigned index);
    ~Thread() override;

    // Threads live on fresh zero-filled pages of their own: the 8 MB of
    // statistics start out cleared without being touched, so that start-up
    // and a change of "Threads" do not write them. Null when the memory
    // cannot be had.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* address);

    // Iterative deepening over the thread's root candidates.
    virtual void search();

    // Hand-shakes with the OS thread: start one search(), wait for it to end.
    void wake_to_search();
    void wait_until_idle();

    // Resets the move-ordering statistics to their starting values.
    void clear_stats();

    // Whether the OS thread runs: false when the thread's memory or the OS
    // thread itself could not be had.
    bool started() const { return native.running; }

    unsigned thread_index;

    std::mutex mutex;
    std::condition_variable condition;
    bool exit_requested = false;
    bool searching = true;
    platform::NativeThread native;

    std::atomic<uint64_t> best_move_changes{0};

    // Search bookkeeping of one go.
    int sel_depth = 0;
    int verify_min_ply = 0;
    Color verify_color = White;
    uint64_t hit_average = 0;
    int tight_balance = 1;  // with WorkerData::style_code, the style state
    int loose_balance = 1;
    // Set for a search under a style switch: every classification from a
    // score then gives the switches' state instead (held in the fields below).
    bool style_fixed = false;
    int fixed_style_code = 2;
    int fixed_tight_balance = 1;
    int fixed_loose_balance = 1;

    board::Position root_position;
    board::PositionState root_state;
    search::RootCandidates root_candidates;
    int root_depth = 0;
    int completed_depth = 0;
    size_t pv_index = 0;
    size_t pv_last = 0;

    search::HistoryTables stats;
    bool stats_zero_filled = true;  // `stats` still all zero bytes: no search since the thread began
    // Kept from search to search: a null move reads the child frame's last static evaluation.
    search::SearchFrame frames[search::FrameCount] = {};

    bool full_depth = false;  // searches without selectivity ("Full depth threads")

    // Set on the MainThread while it searches depth 1: the pool's stop flag is
    // not seen until that iteration is complete, so that the answer is always
    // a searched move. It takes microseconds.
    bool holds_stop = false;

  private:
    void worker_loop();
};

// Thread 0: runs the root driver for every go and owns the time control state.
class MainThread : public Thread {
  public:
    explicit MainThread(unsigned index) : Thread(index) {}
    void search() override;

    double previous_time_reduction = 1.0;
    Value best_previous_score = InfiniteValue;
    Value iteration_scores[4] = {0, 0, 0, 0};
    int iteration_index = 0;
    int call_countdown = 0;
    std::atomic<bool> stop_on_ponderhit{false};
    std::atomic<bool> ponder{false};
    Move weakened_move = NoMove;  // choice of pick_weakened_move in this search
};

}  // namespace orvane::search
