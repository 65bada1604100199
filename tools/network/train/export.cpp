// Quantisation and export of the float model to the network file, and the engine-against-model agreement check.
#include "tools/network/train/export.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include "board/position.h"
#include "nnue/evaluate.h"
#include "tools/network/network_file.h"

namespace orvane::tools {

namespace {

// Converts the float model to the engine's integers and back, and measures how far the two then
// differ. First-layer values are scaled by 127, later weights by 64 and later biases by 127 * 64.
// Export quantises and writes, import divides the loaded integers by the same scales, and the snap
// functions round floats in place to values those integers can hold. A change to a scale or clamp
// must therefore be made in all three paths.
int8_t weight8(float w) { return int8_t(std::clamp(std::lround(w * 64.0f), -127L, 127L)); }
// The scale is the product of the other two, so a bias can be added to a sum of scaled products.
// `half_unit` is added after rounding: 0.5 with 32 gives 4064 + 32 = 4096.
int32_t bias32(float b, int half_unit) { return int32_t(std::lround(double(b) * 127.0 * 64.0)) + half_unit; }

}  // namespace

// Returns how many first-layer values were clipped to 16 bits; clipping in weight8 is not counted.
// Each real row f is summed with virtual row FtIn + f % FactorCount before rounding, so the model
// need not be folded first.
int quantise(const Model& model, nnue::FirstLayer& first, nnue::HiddenLayers& hidden) {
    int saturated = 0;
    auto to16 = [&](float v) {
        // 1.0 becomes 127; 300.0 becomes 38100, which is counted and stored as 32767.
        long q = std::lround(v * 127.0f);
        if (q > 32767 || q < -32767)
            ++saturated;
        return int16_t(std::clamp(q, -32767L, 32767L));
    };
    const DenseParams& d = model.dense;
    for (int i = 0; i < FtOut; ++i)
        first.biases[i] = to16(d.ft_b[i]);
    // Real rows plus their virtual row (zero once folded).
    for (int f = 0; f < FtIn; ++f)
        for (int i = 0; i < FtOut; ++i)
            first.weights[size_t(f) * FtOut + i] =
                to16(model.ft_w[size_t(f) * FtOut + i] + model.ft_w[size_t(FtIn + f % FactorCount) * FtOut + i]);
    // The model stores weights as [input][output] and the engine as [output][input], so the
    // indices swap here and in import_network.
    for (int i = 0; i < L1Out; ++i) {
        hidden.biases1[i] = bias32(d.l1_b[i], 32);
        for (int j = 0; j < L1In; ++j)
            hidden.weights1[i][j] = weight8(d.l1_w[j][i]);
    }
    for (int i = 0; i < L2Out; ++i) {
        hidden.biases2[i] = bias32(d.l2_b[i], 32);
        for (int j = 0; j < L1Out; ++j)
            hidden.weights2[i][j] = weight8(d.l2_w[j][i]);
    }
    hidden.output_bias = bias32(d.out_b, 0);
    for (int j = 0; j < L2Out; ++j)
        hidden.output_weights[j] = weight8(d.out_w[j]);
    return saturated;
}

namespace {

// Same rounding and clamp as to16 in quantise, returned as a float: 0.5 gives 63.5, rounds to 64
// and returns about 0.5039.
float first_grid(float v) { return float(std::clamp(std::lround(v * 127.0f), -32767L, 32767L)) / 127.0f; }

}  // namespace

// 0.3 gives 19.2, rounds to 19 and returns 0.296875. The largest magnitude is 127 / 64, about
// 1.98.
float snap_weight(float w) { return float(weight8(w)) / 64.0f; }

void snap_dense(DenseParams& d) {
    auto weight = snap_weight;
    // Leaves out the half unit, which belongs only to the integer form: quantise adds it and
    // import_network subtracts it.
    auto bias = [](float v) { return float(std::lround(double(v) * 127.0 * 64.0) / (127.0 * 64.0)); };
    for (float& b : d.ft_b)
        b = first_grid(b);
    for (auto& row : d.l1_w)
        for (float& w : row)
            w = weight(w);
    for (auto& row : d.l2_w)
        for (float& w : row)
            w = weight(w);
    for (float& w : d.out_w)
        w = weight(w);
    for (float& b : d.l1_b)
        b = bias(b);
    for (float& b : d.l2_b)
        b = bias(b);
    d.out_b = bias(d.out_b);
}

void snap_to_grid(Model& model) {
    // Folding has to come first because quantise rounds the sum of both rows. Two values of 0.4
    // grid units would each snap to 0, while their sum of 0.8 rounds to 1.
    fold_factors(model);
    for (float& w : model.ft_w)
        w = first_grid(w);
    snap_dense(model.dense);
}

bool export_network(const Model& model, const std::string& path) {
    auto first = std::make_unique<nnue::FirstLayer>();
    auto hidden = std::make_unique<nnue::HiddenLayers>();
    // The clipped count is dropped here; a caller that needs it must call quantise itself.
    quantise(model, *first, *hidden);
    return write_network_file(path, *first, *hidden);
}

// Reads the parameters out of the engine's global network after loading the file there. `model` is
// untouched when this returns false.
bool import_network(Model& model, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A wide file loads as well, but leaves no HalfKP parameters to read.
    if (!in || !nnue::load_network(path, in) || !nnue::first_layer || !nnue::hidden_layers)
        return false;
    const nnue::FirstLayer& first = *nnue::first_layer;
    const nnue::HiddenLayers& hidden = *nnue::hidden_layers;
    auto bias = [](int32_t b, int half_unit) { return float(double(b - half_unit) / (127.0 * 64.0)); };
    // Zeroes all rows, the virtual ones included, and the loop below fills only the real rows. The
    // result is a folded model that quantises back to the same first-layer integers.
    model.ft_w.assign(size_t(ModelRows) * FtOut, 0.0f);
    for (size_t k = 0; k < size_t(FtIn) * FtOut; ++k)
        model.ft_w[k] = float(first.weights[k]) / 127.0f;
    DenseParams& d = model.dense;
    for (int i = 0; i < FtOut; ++i)
        d.ft_b[i] = float(first.biases[i]) / 127.0f;
    for (int i = 0; i < L1Out; ++i) {
        d.l1_b[i] = bias(hidden.biases1[i], 32);
        for (int j = 0; j < L1In; ++j)
            d.l1_w[j][i] = float(hidden.weights1[i][j]) / 64.0f;
    }
    for (int i = 0; i < L2Out; ++i) {
        d.l2_b[i] = bias(hidden.biases2[i], 32);
        for (int j = 0; j < L1Out; ++j)
            d.l2_w[j][i] = float(hidden.weights2[i][j]) / 64.0f;
    }
    d.out_b = bias(hidden.output_bias, 0);
    for (int j = 0; j < L2Out; ++j)
        d.out_w[j] = float(hidden.output_weights[j]) / 64.0f;
    return true;
}

float model_value(const Model& model, const Record& r) {
    LossSettings loss;
    Sample s = make_sample(r, loss);
    Activations a;
    return forward(model, s, a) * OutputScale;
}

Agreement compare_with_engine(const std::string& path, const std::vector<Record>& records,
                              const std::function<float(const Record&)>& model_value) {
    Agreement result;
    std::ifstream in(path, std::ios::binary);
    result.loaded = in && nnue::load_network(path, in);
    if (!result.loaded)
        return result;
    double sum = 0, target_sum = 0, target_squares = 0;
    for (const Record& r : records) {
        // Declared before `pos`, which is given its address, so that it is destroyed after it.
        board::PositionState state;
        board::Position pos;
        pos.set_from_fen(record_fen(r), false, &state, nullptr);
        int value = nnue::network_value(pos);
        // A difference of 104 units counts as 50.
        double diff = std::abs(double(value) - double(model_value(r))) * 100.0 / 208.0;
        sum += diff;
        // Only records with scores from -400 to 400 enter the target figures; the others still
        // count in the mean and maximum difference.
        if (std::abs(r.score) <= 400) {
            double seen = value * blend_factor(r) + 28.0;
            double d = (seen - r.score) * 100.0 / 208.0;
            target_sum += std::abs(d);
            target_squares += d * d;
            ++result.target_positions;
        }
        result.max_cp = std::max(result.max_cp, diff);
        ++result.positions;
    }
    // With no records the mean is 0, and the target figures are set only if a record was counted,
    // so nothing is divided by zero.
    result.mean_cp = result.positions ? sum / result.positions : 0.0;
    if (result.target_positions) {
        result.target_mean_cp = target_sum / result.target_positions;
        result.target_rms_cp = std::sqrt(target_squares / result.target_positions);
    }
    return result;
}

Agreement check_agreement(const Model& model, const std::string& path, const std::vector<Record>& records) {
    return compare_with_engine(path, records, [&](const Record& r) { return model_value(model, r); });
}

}  // namespace orvane::tools
