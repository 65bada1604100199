// The float model of the network: initialisation, checkpoints, samples, forward and backward passes.
#include "tools/network/train/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/network/splitmix.h"

namespace orvane::tools {

namespace {

// Random start values, checkpoint files, and the arithmetic of one training position. A record
// becomes a Sample of feature indices and a target; forward sums the rows of those features, runs
// the clamped layers and leaves every intermediate value in Activations. The slope from
// sample_loss then goes to backward, which reads those same Activations, so it must follow the
// forward pass of the same sample with unchanged parameters. Each feature has a real row and a
// shared virtual one until fold_factors merges the two.
float uniform(uint64_t& s, float a) { return (float(splitmix(s) >> 40) / float(1 << 24) * 2.0f - 1.0f) * a; }

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

void init_model(Model& model, uint64_t seed) {
    uint64_t s = seed;
    model.ft_w.assign(size_t(ModelRows) * FtOut, 0.0f);
    // Random values go to the real rows only; the virtual rows keep the zeros from the assign, so
    // folding a fresh model changes nothing.
    for (size_t k = 0; k < size_t(FtIn) * FtOut; ++k)
        model.ft_w[k] = uniform(s, 0.1f);
    DenseParams& d = model.dense;
    std::memset(&d, 0, sizeof d);
    // Biases start at the middle of the [0, 1] clamp, where the gradient still passes in both
    // directions.
    for (int i = 0; i < FtOut; ++i)
        d.ft_b[i] = 0.5f;
    for (int j = 0; j < L1In; ++j)
        for (int i = 0; i < L1Out; ++i)
            d.l1_w[j][i] = uniform(s, 0.1f);
    for (int i = 0; i < L1Out; ++i)
        d.l1_b[i] = 0.5f;
    for (int j = 0; j < L1Out; ++j)
        for (int i = 0; i < L2Out; ++i)
            d.l2_w[j][i] = uniform(s, 0.3f);
    for (int i = 0; i < L2Out; ++i)
        d.l2_b[i] = 0.5f;
    for (int i = 0; i < L2Out; ++i)
        d.out_w[i] = uniform(s, 0.3f);
    d.out_b = 0.0f;
}

bool save_model(const Model& model, const std::string& path) {
    // The data goes to a temporary name and is renamed only when complete, so a failed write
    // leaves the checkpoint already at `path` as it was.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(model.ft_w.data(), sizeof(float), model.ft_w.size(), f) == model.ft_w.size() &&
              std::fwrite(&model.dense, sizeof model.dense, 1, f) == 1;
    // The close comes first in the expression so that it runs even after a failed write; its
    // result counts because buffered data may fail only then.
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool load_model(Model& model, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    model.ft_w.assign(size_t(ModelRows) * FtOut, 0.0f);
    // The trailing EOF test makes a longer file fail as a shorter one does. The model is
    // overwritten while reading, so after false its parameters must not be used.
    bool ok = std::fread(model.ft_w.data(), sizeof(float), model.ft_w.size(), f) == model.ft_w.size() &&
              std::fread(&model.dense, sizeof model.dense, 1, f) == 1 && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

void fold_factors(Model& model) {
    for (int f = 0; f < FtIn; ++f) {
        float* real = &model.ft_w[size_t(f) * FtOut];
        // Features that differ by a multiple of FactorCount share a virtual row: feature 1000
        // takes row FtIn + 359, as 1000 % 641 = 359.
        const float* factor = &model.ft_w[size_t(FtIn + f % FactorCount) * FtOut];
        for (int i = 0; i < FtOut; ++i)
            real[i] += factor[i];
    }
    // Without clearing the virtual rows, forward would count them twice, and a second fold would
    // add them again.
    std::fill(model.ft_w.begin() + size_t(FtIn) * FtOut, model.ft_w.end(), 0.0f);
}

float blend_factor(const Record& r) {
    int npm = 0, pawns = 0;
    for (uint64_t b = r.occupied; b; b &= b - 1) {
        Piece pc = record_piece(r, Square(__builtin_ctzll(b)));
        if (type_of(pc) == Pawn)
            ++pawns;
        else
            npm += MaterialValue[MgPhase][pc];
    }
    // The division by 32 is an integer one. With npm 6400 and no pawns the factor is (720 + 200) /
    // 1024, about 0.898.
    return float(720 + (npm + PawnValueMg * pawns) / 32) / 1024.0f;
}

Sample make_sample(const Record& r, const LossSettings& loss) {
    Sample s;
    Color us = record_side(r);
    int features[32];
    for (int half = 0; half < 2; ++half) {
        int n = record_features(r, half == 0 ? us : opponent(us), features);
        // The real features fill the first n slots and their virtual partners the next n, so 32
        // pieces use all 64 slots. The largest index, 41664, still fits uint16_t.
        s.count[half] = uint8_t(2 * n);
        for (int k = 0; k < n; ++k) {
            s.features[half][k] = uint16_t(features[k]);
            s.features[half][n + k] = uint16_t(FtIn + features[k] % FactorCount);
        }
    }
    float score = std::clamp(float(r.score), -loss.score_clamp, loss.score_clamp);
    // With a factor of 0.9, a score of 100 becomes 72 / 0.9 = 80. The clamp has already run, so
    // the result here may lie outside score_clamp.
    if (loss.blend)
        score = (score - 28.0f) / blend_factor(r);
    s.target = loss.lambda * sigmoid(score / loss.scale) + (1.0f - loss.lambda) * record_stm_result(r);
    return s;
}

float forward(const Model& model, const Sample& s, Activations& a) {
    const DenseParams& d = model.dense;
    for (int half = 0; half < 2; ++half) {
        float* acc = a.acc[half];
        std::memcpy(acc, d.ft_b, sizeof d.ft_b);
        for (int k = 0; k < s.count[half]; ++k) {
            const float* row = &model.ft_w[size_t(s.features[half][k]) * FtOut];
            for (int i = 0; i < FtOut; ++i)
                acc[i] += row[i];
        }
    }
    float y1[L1Out];
    std::memcpy(y1, d.l1_b, sizeof y1);
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < FtOut; ++j) {
            float x = std::clamp(a.acc[half][j], 0.0f, 1.0f);
            if (x == 0.0f)
                continue;
            // The two perspectives fill consecutive halves of the input, side to move first;
            // backward must index the weights in the same way.
            const float* w = d.l1_w[half * FtOut + j];
            for (int i = 0; i < L1Out; ++i)
                y1[i] += w[i] * x;
        }
    float y2[L2Out];
    std::memcpy(y2, d.l2_b, sizeof y2);
    for (int j = 0; j < L1Out; ++j) {
        // The value before the clamp is kept too, since backward needs it to tell whether the
        // clamp was active.
        a.y1[j] = y1[j];
        float z = a.z1[j] = std::clamp(y1[j], 0.0f, 1.0f);
        if (z == 0.0f)
            continue;
        for (int i = 0; i < L2Out; ++i)
            y2[i] += d.l2_w[j][i] * z;
    }
    float out = d.out_b;
    for (int i = 0; i < L2Out; ++i) {
        a.y2[i] = y2[i];
        a.z2[i] = std::clamp(y2[i], 0.0f, 1.0f);
        out += d.out_w[i] * a.z2[i];
    }
    a.out = out;
    return out;
}

float sample_loss(float out, float target, const LossSettings& loss, float* grad) {
    float k = OutputScale / loss.scale;
    float p = sigmoid(out * k);
    float e = p - target;
    // Chain rule through the square, the sigmoid and the factor k; at the default scale of 400, k
    // is 508 / 400 = 1.27.
    if (grad)
        *grad = 2.0f * e * p * (1.0f - p) * k;
    return e * e;
}

void backward(const Model& model, const Sample&, const Activations& a, float g_out, DenseParams& g,
              float (*g_acc)[FtOut]) {
    const DenseParams& d = model.dense;
    g.out_b += g_out;
    float g_y2[L2Out];
    for (int i = 0; i < L2Out; ++i) {
        g.out_w[i] += g_out * a.z2[i];
        // The clamp is flat outside (0, 1), so a saturated neuron passes no gradient to its bias
        // or incoming weights.
        g_y2[i] = a.y2[i] > 0.0f && a.y2[i] < 1.0f ? g_out * d.out_w[i] : 0.0f;
        g.l2_b[i] += g_y2[i];
    }
    float g_y1[L1Out];
    for (int j = 0; j < L1Out; ++j) {
        float z = a.z1[j];
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int i = 0; i < L2Out; ++i) {
            g.l2_w[j][i] += z * g_y2[i];
            sum += d.l2_w[j][i] * g_y2[i];
        }
        g_y1[j] = a.y1[j] > 0.0f && a.y1[j] < 1.0f ? sum : 0.0f;
        g.l1_b[j] += g_y1[j];
    }
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < FtOut; ++j) {
            float acc = a.acc[half][j];
            const float* w = d.l1_w[half * FtOut + j];
            float* gw = g.l1_w[half * FtOut + j];
            // An input clamped to 0 adds nothing to the weight gradients, but g_acc is assigned
            // rather than accumulated, so its zero must still be written.
            if (acc <= 0.0f) {
                g_acc[half][j] = 0.0f;
                continue;
            }
            // Above 1 the input still counts as 1 for its outgoing weights, while the sum below it
            // gets no gradient.
            float x = acc < 1.0f ? acc : 1.0f;
            float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
            for (int i = 0; i < L1Out; ++i) {
                gw[i] += x * g_y1[i];
                sum += w[i] * g_y1[i];
            }
            g_acc[half][j] = acc < 1.0f ? sum : 0.0f;
        }
    // Both perspectives start from the same biases, so their gradients add up.
    for (int j = 0; j < FtOut; ++j)
        g.ft_b[j] += g_acc[0][j] + g_acc[1][j];
}

}  // namespace orvane::tools
