// The float model of the wide network: initialisation, checkpoints, samples, forward and backward passes.
#include "tools/network/train/wide_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/bitboard.h"
#include "tools/network/splitmix.h"

namespace orvane::tools {

namespace {

// Builds, stores and evaluates the float model one sample at a time. A record becomes a list of
// active feature rows for each perspective plus a target; the forward pass sums those rows and
// keeps the sums in WideActivations, the loss gives the gradient at the output, and the backward
// pass reads the kept sums to spread it. wide_backward therefore needs the activations of a
// wide_forward call on the same sample with unchanged weights.
float uniform(uint64_t& s, float a) { return (float(splitmix(s) >> 40) / float(1 << 24) * 2.0f - 1.0f) * a; }

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

void init_wide_model(WideModel& model, uint64_t seed) {
    uint64_t s = seed;
    // Only real rows draw random values. The virtual rows start at zero, so at first they change
    // no sum.
    model.ft_w.assign(size_t(WideRows) * WideOut, 0.0f);
    // About 30 active rows: sums spread around the clamp's range.
    for (size_t k = 0; k < size_t(WideIn) * WideOut; ++k)
        model.ft_w[k] = uniform(s, 0.1f);
    WideDense& d = model.dense;
    std::memset(&d, 0, sizeof d);
    // A small positive bias puts a neuron with no other input at 0.1, inside the open range (0, 1)
    // where wide_backward passes a gradient.
    for (float& b : d.ft_b)
        b = 0.1f;
    for (auto& row : d.out_w)
        for (float& w : row)
            w = uniform(s, 0.05f);
}

// Writes to a temporary name and renames only after a complete write, so a failure midway does not
// touch a checkpoint already at `path`.
bool save_wide_model(const WideModel& model, const std::string& path) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(model.ft_w.data(), sizeof(float), model.ft_w.size(), f) == model.ft_w.size() &&
              std::fwrite(&model.dense, sizeof model.dense, 1, f) == 1;
    // fclose stands first so that the file is closed even after a failed write; its result also
    // counts, because buffered data may only reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Once the file is open the weights are overwritten, so after a failed read the model holds
// partial data and must not be used.
bool load_wide_model(WideModel& model, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    model.ft_w.assign(size_t(WideRows) * WideOut, 0.0f);
    // The file has no header, so its length is the only check: a short file fails the counts, a
    // longer one the end-of-file test.
    bool ok = std::fread(model.ft_w.data(), sizeof(float), model.ft_w.size(), f) == model.ft_w.size() &&
              std::fread(&model.dense, sizeof model.dense, 1, f) == 1 && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

void fold_wide_factors(WideModel& model) {
    for (int f = 0; f < WideIn; ++f) {
        float* real = &model.ft_w[size_t(f) * WideOut];
        const float* factor = &model.ft_w[size_t(WideIn + f % WideFactors) * WideOut];
        for (int i = 0; i < WideOut; ++i)
            real[i] += factor[i];
    }
    // Cleared only after the loop, because several real rows share one virtual row. A second call
    // then adds only zeros.
    std::fill(model.ft_w.begin() + size_t(WideIn) * WideOut, model.ft_w.end(), 0.0f);
}

// Two passes are needed: every feature index depends on the slot of p's own king, which must be
// found first. Features come out in ascending square order.
int wide_record_features(const Record& r, Color p, int* out) {
    Square king = NoSquare;
    for (uint64_t b = r.occupied; b; b &= b - 1) {
        Square s = Square(__builtin_ctzll(b));
        if (record_piece(r, s) == make_piece(p, King))
            king = s;
    }
    int slot = nnue::wide_king_slot(p, king);
    int n = 0;
    for (uint64_t b = r.occupied; b; b &= b - 1) {
        Square s = Square(__builtin_ctzll(b));
        out[n++] = nnue::wide_feature_index(p, slot, record_piece(r, s), s);
    }
    return n;
}

WideSample make_wide_sample(const Record& r, const LossSettings& loss, bool factors) {
    WideSample s;
    Color us = record_side(r);
    int features[nnue::WideMaxActive];
    for (int half = 0; half < 2; ++half) {
        int n = wide_record_features(r, half == 0 ? us : opponent(us), features);
        // Virtual features follow the real ones: with 30 pieces, entries 0 to 29 are real and 30
        // to 59 virtual.
        s.count[half] = uint8_t(factors ? 2 * n : n);
        for (int k = 0; k < n; ++k) {
            s.features[half][k] = uint16_t(features[k]);
            if (factors)
                s.features[half][n + k] = uint16_t(WideIn + features[k] % WideFactors);
        }
    }
    s.bucket = uint8_t(nnue::material_bucket(board::popcount(r.occupied)));
    // The clamp acts on the raw score, before the optional shift and division.
    float score = std::clamp(float(r.score), -loss.score_clamp, loss.score_clamp);
    if (loss.blend)
        score = (score - 28.0f) / blend_factor(r);
    // With lambda 0.75, a score sigmoid of 0.6 and a result of 1, the target is 0.45 + 0.25 =
    // 0.70.
    s.target = loss.lambda * sigmoid(score / loss.scale) + (1.0f - loss.lambda) * record_stm_result(r);
    return s;
}

float wide_forward(const WideModel& model, const WideSample& s, WideActivations& a) {
    const WideDense& d = model.dense;
    float out = d.out_b[s.bucket];
    for (int half = 0; half < 2; ++half) {
        float* acc = a.acc[half];
        std::memcpy(acc, d.ft_b, sizeof d.ft_b);
        for (int k = 0; k < s.count[half]; ++k) {
            const float* row = &model.ft_w[size_t(s.features[half][k]) * WideOut];
#pragma omp simd
            for (int i = 0; i < WideOut; ++i)
                acc[i] += row[i];
        }
        const float* w = d.out_w[s.bucket] + half * WideOut;
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int i = 0; i < WideOut; ++i) {
            // The activation is the clamped sum squared: 0.5 contributes 0.25 of the weight, and
            // 1.7 counts as 1.
            float x = std::clamp(acc[i], 0.0f, 1.0f);
            sum += x * x * w[i];
        }
        out += sum;
    }
    a.out = out;
    return out;
}

float wide_sample_loss(float out, float target, const LossSettings& loss, float* grad) {
    float k = float(nnue::WideOutputScale) / loss.scale;
    float p = sigmoid(out * k);
    float e = p - target;
    // Chain rule through the square and the sigmoid. For out 0 and target 1, p is 0.5, e is -0.5
    // and the gradient is -0.25 k; being negative, it makes a descent step raise the output.
    if (grad)
        *grad = 2.0f * e * p * (1.0f - p) * k;
    return e * e;
}

// `g` accumulates over calls and must be zeroed by the caller beforehand, while g_acc is
// overwritten and needs no clearing.
void wide_backward(const WideModel& model, const WideSample& s, const WideActivations& a, float g_out, WideDense& g,
                   float (*g_acc)[WideOut]) {
    const WideDense& d = model.dense;
    g.out_b[s.bucket] += g_out;
    for (int half = 0; half < 2; ++half) {
        const float* acc = a.acc[half];
        const float* w = d.out_w[s.bucket] + half * WideOut;
        float* gw = g.out_w[s.bucket] + half * WideOut;
        float* ga = g_acc[half];
#pragma omp simd
        for (int i = 0; i < WideOut; ++i) {
            float x = std::clamp(acc[i], 0.0f, 1.0f);
            gw[i] += g_out * x * x;
            // A sum at or beyond either clamp limit gets no gradient; inside, the derivative of x
            // * x gives the factor 2 x.
            ga[i] = acc[i] > 0.0f && acc[i] < 1.0f ? 2.0f * g_out * w[i] * x : 0.0f;
        }
    }
#pragma omp simd
    // Both perspectives use the same biases, so their gradients add up.
    for (int i = 0; i < WideOut; ++i)
        g.ft_b[i] += g_acc[0][i] + g_acc[1][i];
}

}  // namespace orvane::tools
