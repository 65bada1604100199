// The wide network's output: squared clipped activation of both perspectives' sums and the material bucket's weights.
#include "nnue/wide_layers.h"

#include <algorithm>

#include "nnue/simd.h"

namespace orvane::nnue {

namespace {

// Each lane contributes c * w * c with c = clamp(sum, 0, 255): c * w fits
// int16 exactly (|w| <= 128), and the total is added in int32 modulo 2^32,
// so every form below computes the same total whatever its order.
uint32_t dot_scalar(const int16_t* sums, const int8_t* weights) {
    uint32_t total = 0;
    for (int i = 0; i < WideDimensions; ++i) {
        int c = std::clamp<int>(sums[i], 0, WideActivationMax);
        // The largest term is 255 * 128 * 255 = 8323200, so the int product cannot overflow, but
        // 512 such terms can pass 2^31; adding them as uint32_t keeps the wrap defined.
        total += uint32_t(int32_t(int16_t(c * weights[i])) * c);
    }
    return total;
}

// The total, scaled to internal units: int32 division truncates towards
// zero, then the bias, then the scale in 64 bits.
int finish(uint32_t total, int bucket) {
    // Both divisions drop the fraction towards zero and the first comes before the bias, so
    // merging them would change results. With a total of 510000 and a zero bias: 510000 / 255 =
    // 2000, then 2000 * 400 / 16320 = 49. The cast to int32_t gives a negative total its sign
    // back.
    int64_t v = int64_t(int32_t(total) / WideActivationMax) + wide_network->output_biases[bucket];
    return int(v * WideOutputScale / (WideActivationMax * WideWeightScale));
}

#if defined(__SSE2__)

// Takes weights already widened to int16, eight per register. The aligned loads need both pointers
// on 16-byte boundaries.
uint32_t dot_sse2(const int16_t* sums, const int16_t* weights) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(WideActivationMax);
    __m128i a = zero, b = zero;
    for (int i = 0; i < WideDimensions; i += 16) {
        __m128i c0 =
            _mm_min_epi16(_mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + i)), zero), top);
        __m128i c1 =
            _mm_min_epi16(_mm_max_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(sums + i + 8)), zero), top);
        __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + i));
        __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + i + 8));
        // The low 16 bits hold all of c * w, since 255 * -128 = -32640 still fits. Multiplying by
        // w first matters: c * c can reach 65025, which a signed int16 cannot hold. The madd then
        // multiplies by c again and adds neighbouring pairs into int32.
        a = _mm_add_epi32(a, _mm_madd_epi16(_mm_mullo_epi16(c0, w0), c0));
        b = _mm_add_epi32(b, _mm_madd_epi16(_mm_mullo_epi16(c1, w1), c1));
    }
    a = _mm_add_epi32(a, b);
    // Adds the four lanes across: 0x4E swaps the 64-bit halves and 0xB1 the neighbours, so 1, 2,
    // 3, 4 becomes 4, 6, 4, 6 and then 10 in each lane.
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(a));
}

#if defined(ORVANE_AVX2_LAYERS)

bool use_avx2 = platform::CpuHasAvx2;
bool use_vnni = platform::CpuHasVnni;

// Signed maximum with 0, then minimum with 255: -5 gives 0 and 300 gives 255. The load needs a
// 32-byte boundary.
__attribute__((target("avx2"))) inline __m256i clamp_lanes(const int16_t* sums) {
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(WideActivationMax);
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums)), zero), top);
}

__attribute__((target("avx2"))) inline uint32_t sum_lanes(__m256i a) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) uint32_t dot_avx2(const int16_t* sums, const int16_t* weights) {
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    for (int i = 0; i < WideDimensions; i += 32) {
        __m256i c0 = clamp_lanes(sums + i), c1 = clamp_lanes(sums + i + 16);
        __m256i w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + i));
        __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + i + 16));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_mullo_epi16(c0, w0), c0));
        b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_mullo_epi16(c1, w1), c1));
    }
    return sum_lanes(_mm256_add_epi32(a, b));
}

// VNNI: one instruction multiplies the int16 pairs and adds them into int32.
__attribute__((target("avx2,avx512vl,avx512vnni"))) uint32_t dot_vnni(const int16_t* sums, const int16_t* weights) {
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    for (int i = 0; i < WideDimensions; i += 32) {
        __m256i c0 = clamp_lanes(sums + i), c1 = clamp_lanes(sums + i + 16);
        __m256i w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + i));
        __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + i + 16));
        // This form of the instruction does not saturate: it wraps like the madd and add of
        // dot_avx2, which keeps the totals equal.
        a = _mm256_dpwssd_epi32(a, _mm256_mullo_epi16(c0, w0), c0);
        b = _mm256_dpwssd_epi32(b, _mm256_mullo_epi16(c1, w1), c1);
    }
    return sum_lanes(_mm256_add_epi32(a, b));
}

#endif

uint32_t dot_vector(const int16_t* sums, const int16_t* weights) {
#if defined(ORVANE_AVX2_LAYERS)
    // VNNI is tried first and its flag is independent of the other, so dot_sse2 runs only when
    // both are false.
    if (use_vnni)
        return dot_vnni(sums, weights);
    if (use_avx2)
        return dot_avx2(sums, weights);
#endif
    return dot_sse2(sums, weights);
}

#elif defined(__MMX__)

// MMX has no int16 minimum and maximum: the clamp is done with compare masks.
uint32_t dot_vector(const int16_t* sums, const int16_t* weights) {
    const __m64 zero = _mm_setzero_si64(), top = _mm_set1_pi16(WideActivationMax);
    __m64 total = zero;
    for (int i = 0; i < WideDimensions; i += 4) {
        __m64 x = *reinterpret_cast<const __m64*>(sums + i);
        // Lanes below zero get an all-ones mask and are cleared; the next two lines put 255 in
        // lanes above it and keep the rest.
        x = _mm_andnot_si64(_mm_cmpgt_pi16(zero, x), x);
        __m64 big = _mm_cmpgt_pi16(x, top);
        __m64 c = _mm_or_si64(_mm_andnot_si64(big, x), _mm_and_si64(big, top));
        __m64 w = *reinterpret_cast<const __m64*>(weights + i);
        total = _mm_add_pi32(total, _mm_madd_pi16(_mm_mullo_pi16(c, w), c));
    }
    // Two int32 lanes remain; the high one is shifted down and added unsigned, before end_block()
    // gives up the MMX registers.
    uint32_t result = uint32_t(_mm_cvtsi64_si32(total)) + uint32_t(_mm_cvtsi64_si32(_mm_srli_si64(total, 32)));
    simd::end_block();
    return result;
}

#endif

}  // namespace

void allow_wide_output_vectors(bool avx2, bool vnni) {
#if defined(ORVANE_AVX2_LAYERS)
    use_avx2 = avx2 && platform::CpuHasAvx2;
    use_vnni = vnni && platform::CpuHasVnni;
#else
    (void)avx2;
    (void)vnni;
#endif
}

int wide_propagate_scalar(const int16_t* us, const int16_t* them, int bucket) {
    const int8_t* w = wide_network->output_weights[bucket];
    // The two halves are added modulo 2^32 before finish(), so the truncating division happens
    // once for the whole output.
    return finish(dot_scalar(us, w) + dot_scalar(them, w + WideDimensions), bucket);
}

int wide_propagate(const int16_t* us, const int16_t* them, int bucket) {
#if defined(ORVANE_SIMD_LAYERS)
    // Reads the int16 copy, while the scalar form reads the int8 originals: they agree only if
    // widen_output_weights() has run since the weights last changed.
    const int16_t* w = wide_network->output_weights_wide[bucket];
    return finish(dot_vector(us, w) + dot_vector(them, w + WideDimensions), bucket);
#else
    return wide_propagate_scalar(us, them, bucket);
#endif
}

}  // namespace orvane::nnue
