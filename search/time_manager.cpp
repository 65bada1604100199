// Time budget of one search under clock control: the optimum and the maximum time of the move.
#include "search/time_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/platform.h"
#include "platform/wide_int.h"
#include "search/settings.h"

namespace orvane::search {

TimeBudget Time;

int64_t TimeBudget::elapsed() const { return platform::now_ms() - start_time; }

namespace {

// Truncates toward zero; figures beyond the 64-bit range (only from nonsense
// clock values) are held at its ends.
int64_t to_ms(double v) {
    if (!(v == v))
        return 0;
    if (v >= 9.2e18)
        return INT64_MAX;
    if (v <= -9.2e18)
        return -INT64_MAX;
    return int64_t(v);
}

}  // namespace

TimeBudget compute_time_budget(const SearchLimits& limits, Color us, int ply, int64_t move_overhead, int64_t slow_mover,
                               bool ponder) {
    TimeBudget budget;
    budget.start_time = limits.start_time;

    // Plan for at most 50 moves; the overhead is charged once per planned move
    // and twice more as a safety margin.
    // Wide arithmetic, so that absurd clock values from the interface cannot overflow.
    int64_t mtg = limits.movestogo ? std::min<int64_t>(limits.movestogo, 50) : 50;
    platform::WideInt left = platform::wide(limits.time[us]) + platform::wide(limits.inc[us]) * (mtg - 1) -
                             platform::wide(move_overhead) * (2 + mtg);
    if (!platform::is_positive(left))
        left = platform::wide(1);
    int64_t time_left = platform::to_int64_capped(left * slow_mover / 100);

    double t = double(limits.time[us]);
    double opt_scale, max_scale;
    if (limits.movestogo == 0) {
        opt_scale = std::min(0.2 * t / double(time_left), 0.008 + std::sqrt(ply + 3.0) / 250.0);
        max_scale = std::min(7.0, 4.0 + ply / 12.0);
    } else {
        opt_scale = std::min(0.8 * t / double(time_left), (0.8 + ply / 128.0) / double(mtg));
        max_scale = std::min(6.3, 1.5 + 0.11 * double(mtg));
    }
    budget.optimum_time = to_ms(opt_scale * double(time_left));
    budget.maximum_time = to_ms(std::min(0.8 * t - double(move_overhead), max_scale * double(budget.optimum_time)));
    if (ponder)
        budget.optimum_time += budget.optimum_time / 4;
    return budget;
}

void init_time_budget(const SearchLimits& limits, Color us, int ply) {
    Time =
        compute_time_budget(limits, us, ply, UserSettings.move_overhead, UserSettings.slow_mover, UserSettings.ponder);
}

}  // namespace orvane::search
