// The self-play generator's random numbers: the splitmix64 step and the starting state of each worker.
#pragma once

#include <cstdint>

namespace orvane::tools {

constexpr uint64_t SplitmixStep = 0x9E3779B97F4A7C15ULL;

inline uint64_t splitmix_mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Advances `s` by one step and returns the next number.
inline uint64_t splitmix(uint64_t& s) { return splitmix_mix(s += SplitmixStep); }

// Starting state of worker `index` of a run with `seed`. Every worker walks
// the same additive sequence from its own point, so the points must lie far
// apart: states a few steps apart would replay one another's games, shifted
// by a draw or two, and deterministic searches would then repeat whole games.
// Mixed states are 2^64 / workers apart on average.
inline uint64_t worker_rng_state(uint64_t seed, int index) {
    return splitmix_mix(splitmix_mix(seed ^ 0x6A09E667F3BCC909ULL) + uint64_t(index) * 0xD1B54A32D192ED03ULL);
}

}  // namespace orvane::tools
