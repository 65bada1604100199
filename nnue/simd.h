// Vector operations of the network's layers under one set of names for SSE2 and MMX, and the AVX2 helpers.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__MMX__)
#include <mmintrin.h>
#endif

#include "platform/cpu_features.h"

// SSE2 or MMX: the layers run on vectors; otherwise on plain integers.
#if defined(__SSE2__) || defined(__MMX__)
#define ORVANE_SIMD_LAYERS 1
#endif

// Where the build has them, AVX2 and VNNI forms of the hidden layers are
// chosen at run time; they compute the same integers.
#if defined(__SSE2__) && defined(ORVANE_WIDE_VECTORS)
#define ORVANE_AVX2_LAYERS 1
#include <immintrin.h>
#endif

namespace orvane::nnue::simd {

#if defined(ORVANE_SIMD_LAYERS)

#if defined(__SSE2__)

using Vec = __m128i;
constexpr int VecBytes = 16;

inline Vec load(const void* p) { return _mm_load_si128(static_cast<const Vec*>(p)); }
inline void store(void* p, Vec v) { _mm_store_si128(static_cast<Vec*>(p), v); }
inline Vec packs_int16_to_int8(Vec a, Vec b) { return _mm_packs_epi16(a, b); }
inline Vec packs_int32_to_int16(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
template <int Bits>
inline Vec shift_right_int16(Vec a) {
    return _mm_srai_epi16(a, Bits);
}
inline Vec adds_int8(Vec a, Vec b) { return _mm_adds_epi8(a, b); }
inline Vec subs_int8(Vec a, Vec b) { return _mm_subs_epi8(a, b); }
inline Vec all_int8(int8_t v) { return _mm_set1_epi8(v); }
// Nothing to release after a block of SSE2 code.
inline void end_block() {}

#else

// MMX registers alias the x87 stack: every block of vector code ends with
// end_block() so that floating-point code after it finds the x87 free.
using Vec = __m64;
constexpr int VecBytes = 8;

inline Vec load(const void* p) { return *static_cast<const Vec*>(p); }
inline void store(void* p, Vec v) { *static_cast<Vec*>(p) = v; }
inline Vec packs_int16_to_int8(Vec a, Vec b) { return _mm_packs_pi16(a, b); }
inline Vec packs_int32_to_int16(Vec a, Vec b) { return _mm_packs_pi32(a, b); }
template <int Bits>
inline Vec shift_right_int16(Vec a) {
    return _mm_srai_pi16(a, Bits);
}
inline Vec adds_int8(Vec a, Vec b) { return _mm_adds_pi8(a, b); }
inline Vec subs_int8(Vec a, Vec b) { return _mm_subs_pi8(a, b); }
inline Vec all_int8(int8_t v) { return _mm_set1_pi8(v); }
inline void end_block() { _mm_empty(); }

#endif

// Packs int16 to int8 with signed saturation, then clamps at zero by adding
// and subtracting -128 with signed saturation: 0..127 as bytes.
inline Vec clamp_to_0_127(Vec a, Vec b) {
    const Vec k0x80s = all_int8(-128);
    return subs_int8(adds_int8(packs_int16_to_int8(a, b), k0x80s), k0x80s);
}

// x[0 .. n) = clamp(us, 0, 127) and x[n .. 2n) = clamp(them, 0, 127) as
// bytes, n = `lanes` (a multiple of VecBytes); all pointers vector-aligned.
inline void transform(const int16_t* us, const int16_t* them, int lanes, uint8_t* x) {
    constexpr int Int16s = VecBytes / 2;
    const int16_t* halves[2] = {us, them};
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < lanes; i += VecBytes)
            store(x + p * lanes + i, clamp_to_0_127(load(halves[p] + i), load(halves[p] + i + Int16s)));
}

// Clipped ReLU of int32 sums: saturate to int16, shift right by 6, then clamp
// to 0..127 through int8. `count` is a multiple of VecBytes; both pointers
// vector-aligned.
inline void clipped_relu(const int32_t* sums, int count, uint8_t* out) {
    constexpr int Int32s = VecBytes / 4;
    for (int i = 0; i < count; i += VecBytes) {
        Vec a = shift_right_int16<6>(packs_int32_to_int16(load(sums + i), load(sums + i + Int32s)));
        Vec b = shift_right_int16<6>(packs_int32_to_int16(load(sums + i + 2 * Int32s), load(sums + i + 3 * Int32s)));
        store(out + i, clamp_to_0_127(a, b));
    }
}

#endif

#if defined(ORVANE_AVX2_LAYERS)

// The four input bytes of group k in every int32 lane.
__attribute__((target("avx2"))) inline __m256i broadcast_group(const uint8_t* input, int k) {
    int32_t bytes;
    std::memcpy(&bytes, input + 4 * k, 4);
    return _mm256_set1_epi32(bytes);
}

// `Count` int32 totals in or out of registers, eight per register.
template <int Count>
__attribute__((target("avx2"))) inline void load_totals(const int32_t* totals, __m256i* sums) {
    for (int q = 0; q < Count / 8; ++q)
        sums[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(totals + 8 * q));
}
template <int Count>
__attribute__((target("avx2"))) inline void store_totals(const __m256i* sums, int32_t* totals) {
    for (int q = 0; q < Count / 8; ++q)
        _mm256_store_si256(reinterpret_cast<__m256i*>(totals + 8 * q), sums[q]);
}

#endif

}  // namespace orvane::nnue::simd
