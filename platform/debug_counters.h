// Two diagnostic counters (a hit rate and a mean) for ad-hoc measurements inside the search.
#pragma once

#include <cstdint>

namespace orvane::platform {

// Safe to call from any search thread.
void debug_hit(bool condition);
void debug_mean(int64_t value);
// Writes the counter pairs that were used to standard error.
void print_debug_counters();
// Forgets every recorded event (for tests).
void reset_debug_counters();

}  // namespace orvane::platform
