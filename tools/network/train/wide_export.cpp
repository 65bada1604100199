// Quantisation of the wide network's float model to the engine's file, reading such a file back, and the engine check.
#include "tools/network/train/wide_export.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "nnue/network.h"
#include "tools/network/network_file.h"

namespace orvane::tools {

namespace {

// Moves the wide network between its float form and the engine's integers. The three rounding
// helpers below serve both quantise_wide, which fills the engine's struct, and snap_wide_to_grid,
// which turns the rounded integers back into floats in place, so both round alike. Import divides
// by the same scales. The agreement check runs the float forward pass on each record it is handed
// and leaves the comparison to compare_with_engine.
constexpr double FirstScale = nnue::WideActivationMax;
constexpr double OutputBiasScale = double(nnue::WideActivationMax) * nnue::WideWeightScale;

// The range is not symmetric: -2.0 becomes -128 exactly, while 2.0 would be 128 and is cut to 127.
int8_t output_weight(float w) { return int8_t(std::clamp(std::lround(w * nnue::WideWeightScale), -128L, 127L)); }
int32_t output_bias(float b) { return int32_t(std::lround(double(b) * OutputBiasScale)); }
long first_value(float v) { return std::lround(double(v) * FirstScale); }

}  // namespace

// Leaves the model as it is: each virtual row is added in float before rounding, so the sum is
// rounded once. The count covers only first-layer biases and weights; clamped output weights are
// not in it.
int quantise_wide(const WideModel& model, nnue::WideNetwork& net) {
    int saturated = 0;
    // 0.2 becomes 51. The limits are symmetric, so -32768 is never stored.
    auto to16 = [&](float v) {
        long q = first_value(v);
        if (q > 32767 || q < -32767)
            ++saturated;
        return int16_t(std::clamp(q, -32767L, 32767L));
    };
    const WideDense& d = model.dense;
    for (int i = 0; i < WideOut; ++i)
        net.biases[i] = to16(d.ft_b[i]);
    // Real rows plus their virtual row (zero once folded).
    for (int f = 0; f < WideIn; ++f)
        for (int i = 0; i < WideOut; ++i)
            net.weights[size_t(f) * WideOut + i] =
                to16(model.ft_w[size_t(f) * WideOut + i] + model.ft_w[size_t(WideIn + f % WideFactors) * WideOut + i]);
    for (int b = 0; b < WideBuckets; ++b) {
        for (int i = 0; i < 2 * WideOut; ++i)
            net.output_weights[b][i] = output_weight(d.out_w[b][i]);
        net.output_biases[b] = output_bias(d.out_b[b]);
    }
    nnue::widen_output_weights(net);
    return saturated;
}

void snap_wide_to_grid(WideModel& model) {
    auto first = [](float v) { return float(std::clamp(first_value(v), -32767L, 32767L) / FirstScale); };
    // Folding has to come first: rounding a real row and its virtual row separately could leave
    // their sum one step off the rounded sum.
    fold_wide_factors(model);
    for (float& w : model.ft_w)
        w = first(w);
    WideDense& d = model.dense;
    for (float& b : d.ft_b)
        b = first(b);
    for (auto& row : d.out_w)
        for (float& w : row)
            w = float(output_weight(w)) / nnue::WideWeightScale;
    for (float& b : d.out_b)
        b = float(output_bias(b) / OutputBiasScale);
}

bool export_wide_network(const WideModel& model, const std::string& path) {
    auto net = std::make_unique<nnue::WideNetwork>();
    quantise_wide(model, *net);
    return write_wide_network_file(path, *net);
}

bool import_wide_network(WideModel& model, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // These tests come before the first write to the model, so a false return leaves its
    // parameters unchanged.
    if (!in || !nnue::load_network(path, in) || !nnue::wide_network)
        return false;
    const nnue::WideNetwork& net = *nnue::wide_network;
    // The virtual rows stay zero, since the file's rows already contain them.
    model.ft_w.assign(size_t(WideRows) * WideOut, 0.0f);
    for (size_t k = 0; k < size_t(WideIn) * WideOut; ++k)
        model.ft_w[k] = float(net.weights[k] / FirstScale);
    WideDense& d = model.dense;
    for (int i = 0; i < WideOut; ++i)
        d.ft_b[i] = float(net.biases[i] / FirstScale);
    for (int b = 0; b < WideBuckets; ++b) {
        for (int i = 0; i < 2 * WideOut; ++i)
            d.out_w[b][i] = float(net.output_weights[b][i]) / nnue::WideWeightScale;
        d.out_b[b] = float(net.output_biases[b] / OutputBiasScale);
    }
    return true;
}

float wide_model_value(const WideModel& model, const Record& r) {
    LossSettings loss;
    // Virtual features are included so that an unfolded model is valued correctly; after folding
    // their rows are zero and add nothing.
    WideSample s = make_wide_sample(r, loss, true);
    WideActivations a;
    return wide_forward(model, s, a) * float(nnue::WideOutputScale);
}

Agreement check_wide_agreement(const WideModel& model, const std::string& path, const std::vector<Record>& records) {
    return compare_with_engine(path, records, [&](const Record& r) { return wide_model_value(model, r); });
}

}  // namespace orvane::tools
