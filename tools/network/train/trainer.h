// Training of the float model: Adam over sparse first-layer rows and the dense layers, multithreaded minibatches, loss
// evaluation.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/network/train/model.h"

namespace orvane::tools {

struct AdamSettings {
    float lr = 1e-3f;
    float beta1 = 0.9f;
    float beta2 = 0.999f;
    float eps = 1e-8f;
};

// Optimiser state and the scratch space of one step; sized once by init_trainer.
struct Trainer {
    Model* model = nullptr;
    AdamSettings adam;
    LossSettings loss;
    int threads = 1;
    int64_t step = 0;
    std::vector<float> ft_m, ft_v;        // Adam moments of the first-layer weights
    std::vector<float> dense_m, dense_v;  // and of the dense parameters
    std::vector<float> ft_grad;           // rows of the features touched in a step
    std::vector<uint8_t> touched;
    std::vector<DenseParams> thread_grads;
    std::vector<std::vector<int>> thread_rows;  // features touched in a step, per thread
    std::vector<int> row_uses;                  // occurrences of each feature in a step
    std::vector<int> row_bounds;                // [threads + 1]: the feature range of each thread
    std::vector<double> thread_losses;
    std::vector<float> g_acc;  // [sample][2][FtOut]
    unsigned frozen = 0;       // FrozenLayer bits: weights on the file's grid that no longer train
};

// Layers whose int8 weights can be rounded to the file's grid and then held
// fixed while the layers around them (the first layer above all) learn to
// live with the rounding error. Done one layer after the other, this keeps
// nearly all of the float model's accuracy; rounding all at once and
// training through the rounding did not.
enum FrozenLayer : unsigned { FrozenHidden1 = 1, FrozenHidden2 = 2, FrozenOutput = 4, FrozenAll = 7 };

// Rounds the weights of `layers` to the grid and stops their updates.
void freeze_layers(Trainer& t, unsigned layers);

void init_trainer(Trainer& t, Model& model, int threads);

// One Adam step on the mean loss of `batch`; returns that mean loss (before the step).
// Only the first-layer rows of the batch's active features are read and written.
// Hidden weights are clamped to +-HiddenWeightLimit afterwards.
double train_step(Trainer& t, const std::vector<Sample>& batch);

// Mean loss of `samples` under `model`, on `threads` threads.
double mean_loss(const Model& model, const std::vector<Sample>& samples, const LossSettings& loss, int threads);

// Folds the virtual features into the real ones, then keeps every first-layer neuron inside the engine's int16 range
// (scale 127): clamps its largest weights until bias + its 32 largest weights stays at most FirstLayerLimit, and bias +
// its 32 most negative weights at least -FirstLayerLimit. Returns the number of neurons that needed it.
int limit_first_layer(Model& model);

}  // namespace orvane::tools
