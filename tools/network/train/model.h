// The float model of the network for training: parameters, one sample's forward and backward pass, and the loss.
#pragma once

#include <cstdint>
#include <vector>

#include "nnue/network.h"
#include "tools/network/datagen/record.h"

namespace orvane::tools {

constexpr int FtIn = nnue::FeatureCount;     // 41024 HalfKP features per perspective
constexpr int FtOut = nnue::HalfDimensions;  // 256 per perspective
constexpr int L1In = nnue::TransformedSize;  // 512
constexpr int L1Out = nnue::HiddenSize;      // 32
constexpr int L2Out = nnue::HiddenSize;      // 32
constexpr int MaxActive = 32;                // pieces other than kings, per perspective
// Training adds one virtual feature per (piece, square) shared by all king
// squares: with little data it learns what does not depend on the king, and
// it is folded into the 64 real rows of each such feature before export.
constexpr int FactorCount = 641;
constexpr int ModelRows = FtIn + FactorCount;
constexpr int MaxSampleFeatures = 2 * MaxActive;

// The float model uses the engine's integer scales divided out: first-layer
// values and every activation live in [0, 1] where the engine uses 0..127,
// hidden weights are the engine's int8 weights / 64 and the output is the
// engine's network_value / OutputScale.
constexpr float OutputScale = 127.0f * 64.0f / 16.0f;  // internal units per float output unit
constexpr float HiddenWeightLimit = 127.0f / 64.0f;    // int8 weights stay within +-127
constexpr float FirstLayerLimit = 258.0f;              // bias + 32 largest weights, times 127, fits int16

// Every parameter but the first-layer weights, as one block of floats, so
// that optimiser and gradient code can treat it as a flat array. Hidden
// weights are stored input-major ([input][output]) for the vector loops.
struct DenseParams {
    float ft_b[FtOut];
    float l1_w[L1In][L1Out];
    float l1_b[L1Out];
    float l2_w[L1Out][L2Out];
    float l2_b[L2Out];
    float out_w[L2Out];
    float out_b;
};
constexpr int DenseCount = int(sizeof(DenseParams) / sizeof(float));

struct Model {
    std::vector<float> ft_w;  // [ModelRows][FtOut], feature-major like the file, virtual rows last
    DenseParams dense;
};

// Random starting parameters from `seed`.
void init_model(Model& model, uint64_t seed);

// Writes / reads the float parameters (a checkpoint); false on an I/O error or a wrong size.
bool save_model(const Model& model, const std::string& path);
bool load_model(Model& model, const std::string& path);

// Loss settings: prediction sigmoid(out * OutputScale / scale) against
// lambda * sigmoid(score' / scale) + (1 - lambda) * result, squared error;
// scores (mates too) are clamped to +-score_clamp first. With `blend` the
// score is first taken through the inverse of the engine's use of the
// network (value * (720 + (npm + 126 * pawns) / 32) / 1024 + 28), so that
// the value the search sees is the score itself: score' = (score - 28) / factor.
struct LossSettings {
    float scale = 400.0f;
    float lambda = 0.75f;
    float score_clamp = 3000.0f;
    bool blend = false;
};

// The factor by which the engine multiplies the network's value of a
// record's position: (720 + (npm + 126 * pawns) / 32) / 1024, npm being the
// non-pawn material of both colours in middlegame values.
float blend_factor(const Record& r);

// Adds each virtual row to the real rows it stands for and zeroes it; the
// model's output is unchanged.
void fold_factors(Model& model);

// One training position: features of the side to move's perspective first,
// each half with its real and its virtual features.
struct Sample {
    uint16_t features[2][MaxSampleFeatures];
    uint8_t count[2];
    float target;
};

Sample make_sample(const Record& r, const LossSettings& loss);

struct Activations {
    float acc[2][FtOut];  // before the clamp; [0] side to move
    float y1[L1Out], z1[L1Out];
    float y2[L2Out], z2[L2Out];
    float out;
};

// Forward pass; returns the output (float units; times OutputScale is internal units).
float forward(const Model& model, const Sample& s, Activations& a);

// Squared-error loss of output `out` for `target`; writes d loss / d out to `grad`.
float sample_loss(float out, float target, const LossSettings& loss, float* grad);

// Backward pass for d loss / d out = g_out: adds the dense gradients to
// `grads` and writes the gradient of each perspective's first-layer sums to
// `g_acc` (the first-layer weight gradient of an active feature is its row).
void backward(const Model& model, const Sample& s, const Activations& a, float g_out, DenseParams& grads,
              float (*g_acc)[FtOut]);

}  // namespace orvane::tools
