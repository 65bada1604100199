// Adding and subtracting first-layer weight rows to a perspective's sums, in plain code and, where chosen, AVX2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(ORVANE_WIDE_VECTORS)
#include <immintrin.h>
#endif

namespace orvane::nnue {

// dest = source - the rows of `removed` + the rows of `added` (row f is
// weights + f * Lanes), and the same into `copy` unless it is null. Sums wrap
// modulo 2^16 lane by lane, so the order of the rows does not matter and
// every form gives the same sums; `dest` may be `source`.
template <int Lanes>
void apply_rows_plain(const int16_t* weights, const int16_t* source, int16_t* dest, int16_t* copy, const int* removed,
                      int removed_count, const int* added, int added_count) {
    if (dest != source)
        std::memcpy(dest, source, Lanes * sizeof(int16_t));
    for (int k = 0; k < removed_count; ++k) {
        const int16_t* row = weights + size_t(removed[k]) * Lanes;
        for (int i = 0; i < Lanes; ++i)
            dest[i] = int16_t(uint16_t(dest[i]) - uint16_t(row[i]));
    }
    for (int k = 0; k < added_count; ++k) {
        const int16_t* row = weights + size_t(added[k]) * Lanes;
        for (int i = 0; i < Lanes; ++i)
            dest[i] = int16_t(uint16_t(dest[i]) + uint16_t(row[i]));
    }
    if (copy)
        std::memcpy(copy, dest, Lanes * sizeof(int16_t));
}

// Where the build has it, an AVX2 form, chosen at run time, keeps 128 sums
// in registers while every row is applied, so each sum is read and written once.
#if defined(ORVANE_WIDE_VECTORS)
template <int Lanes>
__attribute__((target("avx2"))) void apply_rows_avx2(const int16_t* weights, const int16_t* source, int16_t* dest,
                                                     int16_t* copy, const int* removed, int removed_count,
                                                     const int* added, int added_count) {
    constexpr int PerRegister = 16, Registers = 8, Tile = PerRegister * Registers;
    static_assert(Lanes % Tile == 0, "whole tiles of sums");
    for (int t = 0; t < Lanes; t += Tile) {
        __m256i sums[Registers];
        for (int r = 0; r < Registers; ++r)
            sums[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(source + t + r * PerRegister));
        for (int k = 0; k < removed_count; ++k) {
            const __m256i* row = reinterpret_cast<const __m256i*>(weights + size_t(removed[k]) * Lanes + t);
            for (int r = 0; r < Registers; ++r)
                sums[r] = _mm256_sub_epi16(sums[r], _mm256_load_si256(&row[r]));
        }
        for (int k = 0; k < added_count; ++k) {
            const __m256i* row = reinterpret_cast<const __m256i*>(weights + size_t(added[k]) * Lanes + t);
            for (int r = 0; r < Registers; ++r)
                sums[r] = _mm256_add_epi16(sums[r], _mm256_load_si256(&row[r]));
        }
        for (int r = 0; r < Registers; ++r)
            _mm256_store_si256(reinterpret_cast<__m256i*>(dest + t + r * PerRegister), sums[r]);
        if (copy)
            for (int r = 0; r < Registers; ++r)
                _mm256_store_si256(reinterpret_cast<__m256i*>(copy + t + r * PerRegister), sums[r]);
    }
}
#endif

template <int Lanes>
inline void apply_rows(const int16_t* weights, const int16_t* source, int16_t* dest, int16_t* copy, const int* removed,
                       int removed_count, const int* added, int added_count) {
#if defined(ORVANE_WIDE_VECTORS)
    if (platform::CpuHasAvx2)
        return apply_rows_avx2<Lanes>(weights, source, dest, copy, removed, removed_count, added, added_count);
#endif
    apply_rows_plain<Lanes>(weights, source, dest, copy, removed, removed_count, added, added_count);
}

}  // namespace orvane::nnue
