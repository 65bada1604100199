// The self-play generator's random numbers: the starting state of each worker's splitmix64 sequence.
#pragma once

#include <cstdint>

#include "tools/network/splitmix.h"

namespace orvane::tools {

// Starting state of worker `index` of a run with `seed`. Every worker walks
// the same additive sequence from its own point, so the points must lie far
// apart: states a few steps apart would replay one another's games, shifted
// by a draw or two, and deterministic searches would then repeat whole games.
// Mixed states are 2^64 / workers apart on average.
inline uint64_t worker_rng_state(uint64_t seed, int index) {
    return splitmix_mix(splitmix_mix(seed ^ 0x6A09E667F3BCC909ULL) + uint64_t(index) * 0xD1B54A32D192ED03ULL);
}

}  // namespace orvane::tools
