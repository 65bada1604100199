// Signed 128-bit integers from two 64-bit words, for clock sums on compilers without a native 128-bit type.
#pragma once

#include <cstdint>

namespace orvane::platform {

// Two's complement: the value is hi * 2^64 + lo, hi's top bit the sign.
struct WideInt {
    uint64_t hi = 0, lo = 0;
};

inline WideInt wide(int64_t v) { return {v < 0 ? ~uint64_t(0) : 0, uint64_t(v)}; }

inline bool is_negative(WideInt a) { return (a.hi >> 63) != 0; }
inline bool is_positive(WideInt a) { return !is_negative(a) && (a.hi | a.lo) != 0; }

inline WideInt operator+(WideInt a, WideInt b) {
    uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

inline WideInt operator-(WideInt a) { return WideInt{~a.hi, ~a.lo} + WideInt{0, 1}; }
inline WideInt operator-(WideInt a, WideInt b) { return a + -b; }

// Full product of two unsigned 64-bit words, from 32-bit partial products.
inline WideInt wide_product(uint64_t a, uint64_t b) {
    uint64_t a_lo = uint32_t(a), a_hi = a >> 32, b_lo = uint32_t(b), b_hi = b >> 32;
    uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
    uint64_t cross = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
    return {hh + (lh >> 32) + (hl >> 32) + (cross >> 32), (cross << 32) | uint32_t(ll)};
}

inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

// a * b, modulo 2^128 like the native type.
inline WideInt operator*(WideInt a, int64_t b) {
    bool negative = is_negative(a);
    WideInt m = negative ? -a : a;
    WideInt p = wide_product(m.lo, magnitude(b));
    p.hi += m.hi * magnitude(b);
    return negative != (b < 0) ? -p : p;
}

// a / d truncated toward zero, for 0 < d < 2^32.
inline WideInt operator/(WideInt a, uint32_t d) {
    bool negative = is_negative(a);
    WideInt m = negative ? -a : a;
    uint64_t limbs[4] = {m.hi >> 32, uint32_t(m.hi), m.lo >> 32, uint32_t(m.lo)};
    uint64_t rest = 0;
    for (uint64_t& limb : limbs) {
        uint64_t current = (rest << 32) | limb;
        limb = current / d;
        rest = current % d;
    }
    WideInt q{(limbs[0] << 32) | limbs[1], (limbs[2] << 32) | limbs[3]};
    return negative ? -q : q;
}

// The value held at INT64_MAX when it is larger; smaller values keep their low
// 64 bits, as a conversion of the native type does.
inline int64_t to_int64_capped(WideInt a) {
    if (!is_negative(a) && (a.hi != 0 || a.lo > uint64_t(INT64_MAX)))
        return INT64_MAX;
    return int64_t(a.lo);
}

}  // namespace orvane::platform
