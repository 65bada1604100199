// Time budget of one search under clock control: the optimum and the maximum time of the move.
#include "search/time_manager.h"

#include <algorithm>
#include <cmath>

#include "threads/platform.h"
#include "uci/options.h"

namespace orvane::search {

TimeBudget Time;

int64_t TimeBudget::elapsed() const { return threads::now_ms() - start_time; }

TimeBudget compute_time_budget(const SearchLimits& limits, Color us, int ply, int64_t move_overhead,
                               int64_t slow_mover, bool ponder) {
    TimeBudget budget;
    budget.start_time = limits.start_time;

    // Plan for at most 50 moves; the overhead is charged once per planned move
    // and twice more as a safety margin.
    int64_t mtg = limits.movestogo ? std::min<int64_t>(limits.movestogo, 50) : 50;
    int64_t time_left = limits.time[us] + limits.inc[us] * (mtg - 1) - move_overhead * (2 + mtg);
    if (time_left <= 0)
        time_left = 1;
    time_left = slow_mover * time_left / 100;

    double t = double(limits.time[us]);
    double opt_scale, max_scale;
    if (limits.movestogo == 0) {
        opt_scale = std::min(0.2 * t / double(time_left), 0.008 + std::sqrt(ply + 3.0) / 250.0);
        max_scale = std::min(7.0, 4.0 + ply / 12.0);
    } else {
        opt_scale = std::min(0.8 * t / double(time_left), (0.8 + ply / 128.0) / double(mtg));
        max_scale = std::min(6.3, 1.5 + 0.11 * double(mtg));
    }
    budget.optimum_time = int64_t(opt_scale * double(time_left));
    budget.maximum_time = int64_t(std::min(0.8 * t - double(move_overhead), max_scale * double(budget.optimum_time)));
    if (ponder)
        budget.optimum_time += budget.optimum_time / 4;
    return budget;
}

void init_time_budget(const SearchLimits& limits, Color us, int ply) {
    Time = compute_time_budget(limits, us, ply, uci::int_option("Move Overhead"), uci::int_option("Slow Mover"),
                               uci::bool_option("Ponder"));
}

}  // namespace orvane::search
