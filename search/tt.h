// Shared transposition table: lock-free clusters of three entries, replacement by depth and age.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace orvane::search {

// One stored search result; exactly 10 bytes. `depth_stored` 0 marks an empty
// entry, so every written depth (at least NoDepth) is stored plus 7.
struct HashEntry {
    uint16_t check16;      // low 16 bits of the position key
    uint8_t depth_stored;  // depth - DepthBias; 0 = empty
    uint8_t age_flags;     // bits 3-7 age, bit 2 PV flag, bits 0-1 bound
    uint16_t best_move;    // 16-bit move, 0 = none
    int16_t score;         // value relative to this node (mate distances)
    int16_t static_eval;   // static evaluation or NoValue

    Move move() const { return Move(best_move); }
    Value value() const { return Value(score); }
    Value eval() const { return Value(static_eval); }
    Depth depth() const { return Depth(depth_stored) + DepthBias; }
    Bound bound() const { return Bound(age_flags & 3); }
    bool is_pv() const { return (age_flags & 4) != 0; }
};

// Three entries and two spare bytes: half a cache line.
struct HashCluster {
    HashEntry entry[3];
    uint8_t padding[2];
};

static_assert(sizeof(HashEntry) == 10, "a table entry is 10 bytes");
static_assert(sizeof(HashCluster) == 32, "a table cluster is 32 bytes");

constexpr size_t ClustersPerMb = (size_t(1) << 20) / sizeof(HashCluster);

struct TranspositionTable {
    size_t cluster_count = 0;         // number of clusters
    HashCluster* clusters = nullptr;  // large-page memory, null before the first sizing
    uint8_t age = 0;                  // age of the current search; low 3 bits always 0
    bool zeroed = false;              // every entry is empty: set by sizing and clear(), reset by next_age()
};

namespace tt {

// The one table all search threads share.
extern TranspositionTable table;

// High 64 bits of key * count: maps the key uniformly onto 0 .. count - 1.
// The wide form uses a 128-bit product, the narrow form 32-bit partial
// products as a 32-bit build does; both give the same quotient.
#if defined(__SIZEOF_INT128__)
inline uint64_t mul_hi64_wide(uint64_t key, uint64_t count) { return uint64_t((unsigned __int128)key * count >> 64); }
#endif

inline uint64_t mul_hi64_narrow(uint64_t key, uint64_t count) {
    uint64_t k_lo = uint32_t(key), k_hi = key >> 32;
    uint64_t c_lo = uint32_t(count), c_hi = count >> 32;
    uint64_t lo_lo = k_lo * c_lo;
    uint64_t hi_lo = k_hi * c_lo;
    uint64_t lo_hi = k_lo * c_hi;
    uint64_t hi_hi = k_hi * c_hi;
    uint64_t cross = (lo_lo >> 32) + uint32_t(hi_lo) + uint32_t(lo_hi);
    return hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (cross >> 32);
}

inline size_t cluster_index(Key key, size_t count) {
#if defined(ORVANE_32BIT) || !defined(__SIZEOF_INT128__)
    return size_t(mul_hi64_narrow(key, count));
#else
    return size_t(mul_hi64_wide(key, count));
#endif
}

// Address of the cluster that `key` maps to; used to prefetch.
[[gnu::always_inline]] inline HashCluster* cluster_of(Key key) {
    return &table.clusters[cluster_index(key, table.cluster_count)];
}

// Hints the processor to fetch the cluster of `key` before it is probed.
// Always inlined: GCC takes a function that holds only a prefetch for one
// without effects, and drops calls to it that it does not inline
// (the search's build check looks for the instruction).
[[gnu::always_inline]] inline void prefetch(Key key) { __builtin_prefetch(cluster_of(key)); }

// Replacement worth of an occupied entry at the current age: its depth plus 7
// minus 8 for every search since it was last written or touched.
inline int replacement_worth(const HashEntry& e, uint8_t age) {
    return int(e.depth_stored) - ((263 + int(age) - int(e.age_flags)) & 0xF8);
}

// Reallocates the table for `mb` MiB (mb * 32768 clusters), empty: the fresh
// pages come zero-filled from the system and are only touched by the search
// that first uses them. The caller makes sure no search runs. When the memory cannot be allocated it
// writes "Failed to allocate <mb>MB for transposition table." to standard error
// and ends the program with status 1.
void set_size_mb(size_t mb);
inline void resize(size_t mb) { set_size_mb(mb); }

// As set_size_mb, but when the memory cannot be had it returns false and the
// table keeps its size (and, unless the old table had to be given up to make
// room, its entries).
bool try_set_size_mb(size_t mb);

// Size of the table in MiB.
inline size_t size_mb() { return table.cluster_count / ClustersPerMb; }

// Zeroes every entry (the age is kept), split over clear_thread_count()
// temporary threads.
void clear();

// As clear(), but does nothing while the table is still empty from its sizing
// or the last clear (no search has begun since): a new game right after
// start-up or a resize leaves the fresh pages untouched.
void clear_if_used();

// Number of threads that clear() uses: the value of the option "Threads",
// kept current by the thread pool whenever it is built; 1 until then.
void set_clear_thread_count(int threads);
int clear_thread_count();

// Zeroes every entry on `threads` temporary threads (at least 1); threads are
// bound to processor groups when there are more than 8.
void clear_on_threads(int threads);

// Cluster range [start, start + length) that zeroing thread `i` of `threads`
// clears: equal strides, the last thread also takes the remainder.
void clear_range(size_t cluster_count, int threads, int i, size_t& start, size_t& length);

// Releases the table memory (at program exit); the table becomes empty.
void release();

// Returns the entry of key's cluster that holds the key (found = true), or the
// entry to overwrite (found = false): the first empty entry, or the occupied
// entry of least replacement worth. An entry that is returned because it holds
// the key or is empty gets the current age. Never fails.
HashEntry* lookup(Key key, bool& found);

// Writes a search result into an entry that lookup returned. A move of 0 keeps
// the stored move of the same position; a shallower result (by more than 3
// plies) of the same position only updates the move, unless it is exact.
void store(HashEntry* entry, Key key, Value value, bool pv, Bound bound, Depth depth, Move move, Value eval);

// Ages the table by one search (the age wraps after 32 searches).
void next_age();

// Entries of the current search among the first 1000 clusters, per mille.
int fill_permille();

}  // namespace tt
}  // namespace orvane::search
