// Shared transposition table: sizing, clearing, probing, storing and fill level.
#include "search/tt.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace orvane::search::tt {

// Holds the one table that the search threads share and manages its memory, contents and age. A
// probe goes through lookup(), which picks an entry in the key's cluster, and store() then writes
// the result into that entry. next_age() makes older entries cheaper to replace without touching
// them. Nothing here takes a lock, so sizing, clearing and release must not overlap a search.
TranspositionTable table;

namespace {

int zeroing_threads = 1;

}  // namespace

void set_clear_thread_count(int threads) { zeroing_threads = threads < 1 ? 1 : threads; }

int clear_thread_count() { return zeroing_threads; }

bool try_set_size_mb(size_t mb) {
    // Dividing SIZE_MAX first keeps both the cluster count and the byte size below from wrapping.
    const size_t limit = SIZE_MAX / sizeof(HashCluster) / ClustersPerMb;
    if (mb == 0 || mb > limit)
        return false;
    const size_t count = mb * ClustersPerMb;
    auto allocate = [](size_t clusters) {
        return static_cast<HashCluster*>(platform::alloc_large_pages(clusters * sizeof(HashCluster)));
    };
    // The new table is taken beside the old one first, so that a failure
    // leaves the old table as it was.
    HashCluster* fresh = allocate(count);
    if (!fresh && table.clusters) {
        // Perhaps there is room once the old table is gone; if not, the old
        // size is taken back (empty).
        const size_t old_count = table.cluster_count;
        release();
        fresh = allocate(count);
        if (!fresh) {
            table.clusters = allocate(old_count);
            if (!table.clusters) {
                std::fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", old_count / ClustersPerMb);
                std::exit(1);
            }
            table.cluster_count = old_count;
            table.zeroed = true;
            return false;
        }
    }
    if (!fresh)
        return false;
    platform::free_large_pages(table.clusters);
    table.clusters = fresh;
    table.cluster_count = count;
    table.zeroed = true;
    return true;
}

void set_size_mb(size_t mb) {
    if (!try_set_size_mb(mb)) {
        std::fprintf(stderr, "Failed to allocate %zuMB for transposition table.\n", mb);
        std::exit(1);
    }
}

void release() {
    platform::free_large_pages(table.clusters);
    table.clusters = nullptr;
    table.cluster_count = 0;
    table.zeroed = false;
}

void clear_range(size_t cluster_count, int threads, int i, size_t& start, size_t& length) {
    size_t stride = cluster_count / size_t(threads);
    start = size_t(i) * stride;
    // The last thread takes the remainder: 10 clusters on 4 threads give a stride of 2, and thread
    // 3 clears 4 clusters from index 6.
    length = i == threads - 1 ? cluster_count - start : stride;
}

void clear_on_threads(int n) {
    if (n < 1)
        n = 1;
    if (!table.clusters)
        return;
    std::vector<std::thread> workers;
    workers.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        workers.emplace_back([i, n]() {
            if (n > 8)
                platform::bind_to_group(i);
            size_t start, length;
            clear_range(table.cluster_count, n, i, start, length);
            std::memset(static_cast<void*>(table.clusters + start), 0, length * sizeof(HashCluster));
        });
    for (std::thread& t : workers)
        t.join();
}

void clear() {
    clear_on_threads(zeroing_threads);
    // Set only after every worker has been joined; it stays false when there is no table.
    table.zeroed = table.clusters != nullptr;
}

void clear_if_used() {
    if (!table.zeroed)
        clear();
}

HashEntry* lookup(Key key, bool& found) {
    HashEntry* const e = cluster_of(key)->entry;
    const uint16_t k16 = uint16_t(key);
    for (int i = 0; i < 3; ++i)
        if (e[i].check16 == k16 || e[i].depth_stored == 0) {
            // Keeps the PV and bound bits and renews the age, so a hit entry no longer loses worth
            // for being old.
            e[i].age_flags = uint8_t((e[i].age_flags & 7) | table.age);
            found = e[i].depth_stored != 0;
            return &e[i];
        }
    // Ties keep the lower-numbered entry.
    HashEntry* replace = e;
    // Stored depth 20 last touched two searches ago is worth 20 - 16 = 4, so a fresh entry of
    // stored depth 5 outlasts it.
    for (int i = 1; i < 3; ++i)
        if (replacement_worth(e[i], table.age) < replacement_worth(*replace, table.age))
            replace = &e[i];
    found = false;
    return replace;
}

void store(HashEntry* entry, Key key, Value value, bool pv, Bound bound, Depth depth, Move move, Value eval) {
    const uint16_t k16 = uint16_t(key);
    // Must run before check16 is overwritten: a different position always replaces the move, even
    // with none.
    if (move != NoMove || k16 != entry->check16)
        entry->best_move = uint16_t(move);
    // With 20 stored for the same position, a new biased depth of 16 is dropped and 17 is written.
    if (bound != ExactBound && k16 == entry->check16 && depth - DepthBias <= int(entry->depth_stored) - 4)
        return;
    entry->check16 = k16;
    entry->depth_stored = uint8_t(depth - DepthBias);
    entry->age_flags = uint8_t(table.age | (pv ? 4 : 0) | bound);
    entry->score = int16_t(value);
    entry->static_eval = int16_t(eval);
}

void next_age() {
    // Steps of 8 leave the PV and bound bits clear; 248 wraps to 0.
    table.age = uint8_t(table.age + 8);
    table.zeroed = false;
}

int fill_permille() {
    int count = 0;
    for (size_t c = 0; c < 1000 && c < table.cluster_count; ++c)
        for (const HashEntry& e : table.clusters[c].entry)
            count += e.depth_stored != 0 && (e.age_flags & 0xF8) == table.age;
    // 1000 clusters hold 3000 entries, so a third of the count is per mille.
    return count / 3;
}

}  // namespace orvane::search::tt
