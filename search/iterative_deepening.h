// Iterative deepening with aspiration windows and MultiPV, the main thread's time checks and the PV info lines.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "search/report.h"

namespace orvane::search {

class Thread;
class MainThread;

// Deepens the thread's root search until the pool stops it or a limit is met;
// the result is the order and the lines of the thread's root candidates.
void iterate(Thread& thread);

// Periodic check of the clock and node limits on the main thread; counts down
// and looks at the clock once every call_countdown nodes.
void time_check(MainThread& main);

// The principal-variation lines of the thread that owns `pos` for an
// iteration of `depth` searched with the window (alpha, beta).
PvReport pv_report(const board::Position& pos, int depth, Value alpha, Value beta);

}  // namespace orvane::search
