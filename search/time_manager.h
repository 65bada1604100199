// Time budget of one search under clock control: the optimum and the maximum time of the move.
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/limits.h"

namespace orvane::search {

struct TimeBudget {
    int64_t start_time = 0;    // monotonic ms when the `go` command was read
    int64_t optimum_time = 0;  // ms
    int64_t maximum_time = 0;  // ms

    // Milliseconds since start_time.
    int64_t elapsed() const;
};

extern TimeBudget Time;

// Sets the global budget for a search of `limits` with `us` to move at game
// ply `ply`, with the move overhead, slow mover and ponder flag of UserSettings.
void init_time_budget(const SearchLimits& limits, Color us, int ply);

// The computation itself, for given option values.
TimeBudget compute_time_budget(const SearchLimits& limits, Color us, int ply, int64_t move_overhead, int64_t slow_mover,
                               bool ponder);

}  // namespace orvane::search
