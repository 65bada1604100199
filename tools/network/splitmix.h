// The splitmix64 generator shared by the network tools: its step, its finaliser and one draw.
#pragma once

#include <cstdint>

namespace orvane::tools {

constexpr uint64_t SplitmixStep = 0x9E3779B97F4A7C15ULL;

// Well-mixed bits from any 64-bit value; also used alone for per-sample
// choices that must not depend on the order in which threads reach them.
inline uint64_t splitmix_mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Advances `s` by one step and returns the next number.
inline uint64_t splitmix(uint64_t& s) { return splitmix_mix(s += SplitmixStep); }

}  // namespace orvane::tools
