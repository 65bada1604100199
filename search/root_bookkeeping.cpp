// What the root node keeps of its moves: the candidates of the group it searches, each move's score and line,
// and the report of the move it starts on.
#include "search/root_bookkeeping.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "search/report.h"
#include "search/time_manager.h"

namespace orvane::search {

namespace {

// The root reports the move it searches once the search has run this long.
constexpr int64_t CurrentMoveReportMs = 3000;

}  // namespace

bool in_root_group(const Thread& thread, Move move) {
    auto first = thread.root_candidates.begin() + thread.pv_index;
    auto last = thread.root_candidates.begin() + thread.pv_last;
    return std::find(first, last, move) != last;
}

void report_current_move(const Thread& thread, const board::Position& pos, Depth depth, Move move, int moves_tried) {
    if (thread.thread_index == 0 && Time.elapsed() > CurrentMoveReportMs)
        Report.current_move(depth, move, moves_tried + int(thread.pv_index), pos.is_chess960());
}

void note_root_move(Thread& thread, Move move, Value value, bool first, bool beats_alpha, const Move* child_line) {
    RootCandidate& rc = *std::find(thread.root_candidates.begin(), thread.root_candidates.end(), move);
    if (first || beats_alpha) {
        rc.score = value;
        rc.sel_depth_reached = thread.sel_depth;
        rc.line.resize(1);
        for (const Move* m = child_line; m && *m != NoMove; ++m)
            rc.line.push_back(*m);
        if (!first)
            thread.best_move_changes.fetch_add(1, std::memory_order_relaxed);
    } else {
        rc.score = -InfiniteValue;
    }
}

}  // namespace orvane::search
