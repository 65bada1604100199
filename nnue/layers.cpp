// The network's layers after the accumulator: transform, two hidden affine layers with clipped ReLU, and the output.
#include "nnue/layers.h"

#include <algorithm>
#include <cstring>

#include "nnue/simd.h"
#include "nnue/wide_layers.h"

namespace orvane::nnue {

namespace {

void transform_scalar(const int16_t* us, const int16_t* them, uint8_t* x) {
    for (int i = 0; i < HalfDimensions; ++i) {
        x[i] = uint8_t(std::clamp<int>(us[i], 0, 127));
        x[HalfDimensions + i] = uint8_t(std::clamp<int>(them[i], 0, 127));
    }
}

template <int In>
void affine_relu_scalar(const int32_t* biases, const int8_t (*weights)[In], const uint8_t* input, uint8_t* output) {
    for (int i = 0; i < HiddenSize; ++i) {
        int32_t sum = biases[i];
        for (int j = 0; j < In; ++j)
            sum += int32_t(weights[i][j]) * int32_t(input[j]);
        output[i] = uint8_t(std::clamp(sum >> 6, 0, 127));
    }
}

int output_scalar(const HiddenLayers& h, const uint8_t* input) {
    int32_t sum = h.output_bias;
    for (int j = 0; j < HiddenSize; ++j)
        sum += int32_t(h.output_weights[j]) * int32_t(input[j]);
    return sum / 16;
}

#if defined(__SSE2__)

// Lane k of the result is the sum of the four int32 lanes of s[k].
inline __m128i horizontal_sums4(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

// The unsigned input bytes are zero-extended to int16 once; each row of
// int16 weights (sign-extended at load) is multiplied with them by 16-bit
// multiply-add into int32 lanes, four rows at a time.
template <int In>
void affine_relu_sse2(const int32_t* biases, const int16_t (*weights)[In], const uint8_t* input, uint8_t* output) {
    const __m128i zero = _mm_setzero_si128();
    alignas(16) int16_t wide[In];
    for (int j = 0; j < In; j += 16) {
        __m128i in = _mm_load_si128(reinterpret_cast<const __m128i*>(input + j));
        _mm_store_si128(reinterpret_cast<__m128i*>(wide + j), _mm_unpacklo_epi8(in, zero));
        _mm_store_si128(reinterpret_cast<__m128i*>(wide + j + 8), _mm_unpackhi_epi8(in, zero));
    }
    alignas(16) int32_t sums[HiddenSize];
    for (int i = 0; i < HiddenSize; i += 4) {
        __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        for (int j = 0; j < In; j += 8) {
            __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + j));
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(weights[i] + j))));
            s1 = _mm_add_epi32(s1,
                               _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(weights[i + 1] + j))));
            s2 = _mm_add_epi32(s2,
                               _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(weights[i + 2] + j))));
            s3 = _mm_add_epi32(s3,
                               _mm_madd_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i*>(weights[i + 3] + j))));
        }
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(biases + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i), _mm_add_epi32(b, horizontal_sums4(s0, s1, s2, s3)));
    }
    simd::clipped_relu(sums, HiddenSize, output);
}

#if defined(ORVANE_AVX2_LAYERS)

// Each input group of four bytes (all in 0..127) is broadcast and multiplied
// byte by byte, unsigned by signed, with the matching weights of all 32
// outputs, into the int32 sums of the outputs; the sums are those of the
// plain code, bias included. Every group is taken in order: the clipped
// layers leave almost no group all zero (125 of 128 on average over the bench
// positions), so looking for zero groups to skip would cost more than it saves.

// AVX2: multiply-add into int16 pair sums (at most 2 x 127 x 127, so they
// never saturate), then widened to int32.
__attribute__((target("avx2"))) void add_groups_avx2(int32_t* totals, int count, const uint8_t* input,
                                                     const int8_t (*grouped)[HiddenSize][4]) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sums[HiddenSize / 8];
    simd::load_totals<HiddenSize>(totals, sums);
    for (int k = 0; k < count; ++k) {
        const __m256i x = simd::broadcast_group(input, k);
        const __m256i* w = reinterpret_cast<const __m256i*>(grouped[k]);
        for (int q = 0; q < HiddenSize / 8; ++q)
            sums[q] =
                _mm256_add_epi32(sums[q], _mm256_madd_epi16(_mm256_maddubs_epi16(x, _mm256_load_si256(&w[q])), ones));
    }
    simd::store_totals<HiddenSize>(sums, totals);
}

// AVX2 when the weights are small enough (HiddenLayers::narrow_sums1/2):
// the int16 pair sums of four groups are added before one widening, which
// saves three of every four widening multiplies; the totals are the same.
// `count` is a multiple of four.
__attribute__((target("avx2"))) void add_groups_avx2_narrow(int32_t* totals, int count, const uint8_t* input,
                                                            const int8_t (*grouped)[HiddenSize][4]) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sums[HiddenSize / 8];
    simd::load_totals<HiddenSize>(totals, sums);
    for (int k = 0; k < count; k += 4) {
        __m256i x[4];
        for (int g = 0; g < 4; ++g)
            x[g] = simd::broadcast_group(input, k + g);
        const __m256i* w = reinterpret_cast<const __m256i*>(grouped[k]);
        constexpr int Q = HiddenSize / 8;  // weight vectors per group
        for (int q = 0; q < Q; ++q) {
            __m256i a = _mm256_add_epi16(_mm256_maddubs_epi16(x[0], _mm256_load_si256(&w[q])),
                                         _mm256_maddubs_epi16(x[1], _mm256_load_si256(&w[Q + q])));
            __m256i b = _mm256_add_epi16(_mm256_maddubs_epi16(x[2], _mm256_load_si256(&w[2 * Q + q])),
                                         _mm256_maddubs_epi16(x[3], _mm256_load_si256(&w[3 * Q + q])));
            sums[q] = _mm256_add_epi32(sums[q], _mm256_madd_epi16(_mm256_add_epi16(a, b), ones));
        }
    }
    simd::store_totals<HiddenSize>(sums, totals);
}

// VNNI: one instruction multiplies the four bytes and adds them into int32.
__attribute__((target("avx2,avx512vl,avx512vnni"))) void add_groups_vnni(int32_t* totals, int count,
                                                                         const uint8_t* input,
                                                                         const int8_t (*grouped)[HiddenSize][4]) {
    __m256i sums[HiddenSize / 8];
    simd::load_totals<HiddenSize>(totals, sums);
    for (int k = 0; k < count; ++k) {
        const __m256i x = simd::broadcast_group(input, k);
        const __m256i* w = reinterpret_cast<const __m256i*>(grouped[k]);
        for (int q = 0; q < HiddenSize / 8; ++q)
            sums[q] = _mm256_dpbusd_epi32(sums[q], x, _mm256_load_si256(&w[q]));
    }
    simd::store_totals<HiddenSize>(sums, totals);
}

bool use_avx2 = platform::CpuHasAvx2;
bool use_vnni = platform::CpuHasVnni;

template <int In>
__attribute__((target("avx2"))) void affine_relu_avx2(const int32_t* biases, const int8_t (*grouped)[HiddenSize][4],
                                                      bool narrow, const uint8_t* input, uint8_t* output) {
    static_assert(In % 16 == 0, "the narrow form takes groups four at a time");
    constexpr int count = In / 4;
    alignas(32) int32_t totals[HiddenSize];
    std::memcpy(totals, biases, sizeof(totals));
    if (use_vnni)
        add_groups_vnni(totals, count, input, grouped);
    else if (narrow)
        add_groups_avx2_narrow(totals, count, input, grouped);
    else
        add_groups_avx2(totals, count, input, grouped);
    simd::clipped_relu(totals, HiddenSize, output);
}

#endif

#elif defined(__MMX__)

// The affine layers on 64-bit MMX registers, the weights sign-extended at load.

template <int In>
inline int32_t dot_row(const int8_t* row, const uint8_t* input) {
    const __m64 zero = _mm_setzero_si64();
    __m64 sum = zero;
    for (int j = 0; j < In; j += 8) {
        __m64 in = *reinterpret_cast<const __m64*>(input + j);
        __m64 w = *reinterpret_cast<const __m64*>(row + j);
        __m64 w_sign = _mm_cmpgt_pi8(zero, w);
        sum = _mm_add_pi32(sum, _mm_madd_pi16(_mm_unpacklo_pi8(in, zero), _mm_unpacklo_pi8(w, w_sign)));
        sum = _mm_add_pi32(sum, _mm_madd_pi16(_mm_unpackhi_pi8(in, zero), _mm_unpackhi_pi8(w, w_sign)));
    }
    return _mm_cvtsi64_si32(sum) + _mm_cvtsi64_si32(_mm_srli_si64(sum, 32));
}

template <int In>
void affine_relu_mmx(const int32_t* biases, const int8_t (*weights)[In], const uint8_t* input, uint8_t* output) {
    alignas(8) int32_t sums[HiddenSize];
    for (int i = 0; i < HiddenSize; ++i)
        sums[i] = biases[i] + dot_row<In>(weights[i], input);
    simd::clipped_relu(sums, HiddenSize, output);
    simd::end_block();
}

#endif

}  // namespace

void allow_wide_vectors(bool avx2, bool vnni) {
    allow_wide_output_vectors(avx2, vnni);
#if defined(ORVANE_AVX2_LAYERS)
    use_avx2 = avx2 && platform::CpuHasAvx2;
    use_vnni = vnni && platform::CpuHasVnni;
#else
    (void)avx2;
    (void)vnni;
#endif
}

int propagate_scalar(const int16_t* us, const int16_t* them) {
    const HiddenLayers& h = *hidden_layers;
    alignas(16) uint8_t x[TransformedSize];
    alignas(16) uint8_t z1[HiddenSize];
    alignas(16) uint8_t z2[HiddenSize];
    transform_scalar(us, them, x);
    affine_relu_scalar<TransformedSize>(h.biases1, h.weights1, x, z1);
    affine_relu_scalar<HiddenSize>(h.biases2, h.weights2, z1, z2);
    return output_scalar(h, z2);
}

int propagate(const int16_t* us, const int16_t* them) {
#if defined(ORVANE_SIMD_LAYERS)
    const HiddenLayers& h = *hidden_layers;
    alignas(simd::VecBytes) uint8_t x[TransformedSize];
    alignas(simd::VecBytes) uint8_t z1[HiddenSize];
    alignas(simd::VecBytes) uint8_t z2[HiddenSize];
    simd::transform(us, them, HalfDimensions, x);
    simd::end_block();
#if defined(ORVANE_AVX2_LAYERS)
    if (use_avx2) {
        affine_relu_avx2<TransformedSize>(h.biases1, h.weights1_grouped, h.narrow_sums1, x, z1);
        affine_relu_avx2<HiddenSize>(h.biases2, h.weights2_grouped, h.narrow_sums2, z1, z2);
        return output_scalar(h, z2);
    }
#endif
#if defined(__SSE2__)
    affine_relu_sse2<TransformedSize>(h.biases1, h.weights1_wide, x, z1);
    affine_relu_sse2<HiddenSize>(h.biases2, h.weights2_wide, z1, z2);
#else
    affine_relu_mmx<TransformedSize>(h.biases1, h.weights1, x, z1);
    affine_relu_mmx<HiddenSize>(h.biases2, h.weights2, z1, z2);
#endif
    return output_scalar(h, z2);
#else
    return propagate_scalar(us, them);
#endif
}

}  // namespace orvane::nnue
