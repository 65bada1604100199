// The float model of the wide network for training: parameters, one sample's forward and backward pass, and the loss.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nnue/wide_network.h"
#include "tools/network/datagen/record.h"
#include "tools/network/train/model.h"

namespace orvane::tools {

constexpr int WideIn = nnue::WideFeatureCount;  // 3072 features per perspective
constexpr int WideOut = nnue::WideDimensions;   // 512 per perspective
constexpr int WideBuckets = nnue::MaterialBuckets;
// Training can add one virtual feature per (piece, square) shared by all king
// buckets: with little data it learns what does not depend on the king's
// region, and it is folded into the real rows before export.
constexpr int WideFactors = nnue::WidePieceSquares;
constexpr int WideRows = WideIn + WideFactors;

// The float model uses the engine's integer scales divided out: first-layer
// values live in [0, 1] where the engine clamps at 255, output weights are
// the engine's int8 weights / 64, and the output times WideOutputScale is
// the engine's network_value.
constexpr float WideOutputWeightLimit = 127.0f / 64.0f;
// Bias + 32 weights of at most twice this size (a real row and its virtual
// one folded together) stay inside int16 at scale 255.
constexpr float WideFirstLayerLimit = 1.9f;

// Every parameter but the first-layer weights, as one block of floats.
struct WideDense {
    float ft_b[WideOut];
    float out_w[WideBuckets][2 * WideOut];  // side to move's half first
    float out_b[WideBuckets];
};
constexpr int WideDenseCount = int(sizeof(WideDense) / sizeof(float));

struct WideModel {
    std::vector<float> ft_w;  // [WideRows][WideOut], feature-major like the file, virtual rows last
    WideDense dense;
};

// Adds each virtual row to the real rows it stands for and zeroes it; the
// model's output is unchanged.
void fold_wide_factors(WideModel& model);

void init_wide_model(WideModel& model, uint64_t seed);
bool save_wide_model(const WideModel& model, const std::string& path);
bool load_wide_model(WideModel& model, const std::string& path);

// Wide features of the record for perspective `p`, as the engine computes
// them for the position; returns their count (at most 32).
int wide_record_features(const Record& r, Color p, int* out);

// One training position: the side to move's features first, each half with
// its real features and, when training with them, their virtual ones.
struct WideSample {
    uint16_t features[2][2 * nnue::WideMaxActive];
    uint8_t count[2];
    uint8_t bucket;  // material bucket
    float target;
};

// The target as for HalfKP (LossSettings): search score and game result.
WideSample make_wide_sample(const Record& r, const LossSettings& loss, bool factors);

struct WideActivations {
    float acc[2][WideOut];  // before the clamp; [0] side to move
    float out;
};

// Forward pass; returns the output (float units; times WideOutputScale is internal units).
float wide_forward(const WideModel& model, const WideSample& s, WideActivations& a);

// Squared error of sigmoid(out * WideOutputScale / scale) against the
// target; writes d loss / d out to `grad` unless null.
float wide_sample_loss(float out, float target, const LossSettings& loss, float* grad);

// Backward pass for d loss / d out = g_out: adds the dense gradients to
// `grads` and writes the gradient of each perspective's first-layer sums to
// `g_acc` (the weight gradient of an active feature is that row).
void wide_backward(const WideModel& model, const WideSample& s, const WideActivations& a, float g_out, WideDense& grads,
                   float (*g_acc)[WideOut]);

}  // namespace orvane::tools
