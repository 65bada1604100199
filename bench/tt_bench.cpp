// Transposition-table speed: clearing on 1..n threads and random probe/store throughput.
// Usage: tt_bench [MiB (default 1024)] [max clear threads (default 8)]
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "search/tt.h"

using namespace orvane;
using namespace orvane::search;

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? size_t(std::atoll(argv[1])) : 1024;
    const int max_threads = argc > 2 ? std::atoi(argv[2]) : 8;

    int64_t t0 = platform::now_ms();
    tt::set_size_mb(mb);
    std::printf("size %zu MiB, %zu clusters, allocated and cleared in %lld ms\n", mb, tt::table.cluster_count,
                (long long)(platform::now_ms() - t0));

    for (int n = 1; n <= max_threads; n *= 2) {
        t0 = platform::now_ms();
        tt::clear_on_threads(n);
        std::printf("clear on %d thread(s): %lld ms\n", n, (long long)(platform::now_ms() - t0));
    }

    // Random keys spread over the whole table: mostly cache and TLB misses,
    // the common case of a search on a large table.
    const int probes = 20000000;
    uint64_t x = 0x9E3779B97F4A7C15ull, hits = 0;
    t0 = platform::now_ms();
    for (int i = 0; i < probes; ++i) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        const Key key = x * 2685821657736338717ull;
        bool found;
        HashEntry* e = tt::lookup(key, found);
        hits += found;
        if (!found)
            tt::store(e, key, int(i & 1023), false, LowerBound, int(i & 15), Move(i & 4095), 0);
    }
    const int64_t elapsed = platform::now_ms() - t0;
    std::printf("%d probes with store on miss: %lld ms, %.1f M probes/s, %llu hits, fill %d permille\n", probes,
                (long long)elapsed, elapsed ? probes / 1000.0 / double(elapsed) : 0.0, (unsigned long long)hits,
                tt::fill_permille());
    tt::release();
    return 0;
}
