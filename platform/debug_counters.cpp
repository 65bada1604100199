// Two diagnostic counters (a hit rate and a mean) for ad-hoc measurements inside the search.
#include "platform/debug_counters.h"

#include <atomic>
#include <iostream>

namespace orvane::platform {

namespace {

// Threads add events to two independent pairs of atomic counters, and printing turns each pair
// into a percentage or an average. A pair without events prints nothing, which also keeps zero out
// of the divisions.
std::atomic<int64_t> hit_events{0};
std::atomic<int64_t> hit_count{0};
std::atomic<int64_t> mean_samples{0};
std::atomic<int64_t> mean_sum{0};

}  // namespace

void debug_hit(bool condition) {
    // Relaxed order is enough, as no other data is published through these counters.
    hit_events.fetch_add(1, std::memory_order_relaxed);
    if (condition)
        hit_count.fetch_add(1, std::memory_order_relaxed);
}

void debug_mean(int64_t value) {
    mean_samples.fetch_add(1, std::memory_order_relaxed);
    mean_sum.fetch_add(value, std::memory_order_relaxed);
}

void print_debug_counters() {
    const int64_t events = hit_events.load();
    if (events > 0) {
        const int64_t hits = hit_count.load();
        // Integer division drops the fraction: 2 hits in 3 events print 66.
        std::cerr << "Total " << events << " Hits " << hits << " hit rate (%) " << hits * 100 / events << std::endl;
    }
    const int64_t samples = mean_samples.load();
    if (samples > 0)
        std::cerr << "Total " << samples << " Mean " << double(mean_sum.load()) / double(samples) << std::endl;
}

void reset_debug_counters() {
    hit_events = 0;
    hit_count = 0;
    mean_samples = 0;
    mean_sum = 0;
}

}  // namespace orvane::platform
