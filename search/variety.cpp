// The opening variety's random generator: one stream per search thread, reseeded for every new game.
#include "search/variety.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "search/thread.h"

namespace orvane::search {

namespace {

// Seed of the opening variety's generators: drawn from a random source once
// per process (at the first draw of any thread) and again for every new game,
// so that engines started afresh play different games. 0 until drawn.
std::atomic<uint64_t> VarietySeed{0};

constexpr uint64_t GoldenGamma = 0x9E3779B97F4A7C15ULL;

// Spreads every input bit over the whole word (the splitmix64 finaliser).
constexpr uint64_t mix_bits(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The system's random source mixed with the clock and a stack address, so
// that a source that repeats itself between processes still gives a fresh
// seed; never 0.
uint64_t draw_variety_seed() {
    static std::atomic<uint64_t> draws{0};
    uint64_t s = mix_bits(uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    try {
        std::random_device source;
        s ^= mix_bits((uint64_t(source()) << 32) ^ source());
    } catch (...) {
        // No system source: the clock and the address below still differ.
    }
    const int local = 0;
    s ^= mix_bits(uint64_t(reinterpret_cast<uintptr_t>(&local)) + draws.fetch_add(1) * GoldenGamma);
    return s ? s : GoldenGamma;
}

// The process's first seed; every thread that finds none agrees on it.
uint64_t first_variety_seed() {
    static const uint64_t drawn = draw_variety_seed();
    uint64_t expected = 0;
    return VarietySeed.compare_exchange_strong(expected, drawn, std::memory_order_relaxed) ? drawn : expected;
}

// Each thread has its own state with the classic linear congruential step
// and 15-bit outputs, so one seed gives the same sequence on every platform;
// a search without variety never draws.
thread_local uint32_t variety_state = 1;
thread_local uint64_t variety_seed_used = 0;

void seed_variety(const Thread& thread, uint64_t seed) {
    if (!seed)
        seed = first_variety_seed();
    variety_seed_used = seed;
    variety_state = uint32_t(mix_bits(seed + (thread.thread_index + 1) * GoldenGamma) >> 32);
}

}  // namespace

void renew_variety_seed() { VarietySeed.store(draw_variety_seed(), std::memory_order_relaxed); }

int variety_rand(const Thread& thread) {
    const uint64_t seed = VarietySeed.load(std::memory_order_relaxed);
    if (seed != variety_seed_used || !seed) [[unlikely]]
        seed_variety(thread, seed);
    variety_state = variety_state * 214013u + 2531011u;
    return int((variety_state >> 16) & 0x7FFF);
}

}  // namespace orvane::search
