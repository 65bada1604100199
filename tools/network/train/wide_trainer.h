// Training of the wide network's float model: Adam over the sparse first-layer rows and the dense parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/network/train/trainer.h"
#include "tools/network/train/wide_model.h"

namespace orvane::tools {

// Optimiser state and the scratch space of one step; sized once by init_wide_trainer.
struct WideTrainer {
    WideModel* model = nullptr;
    AdamSettings adam;
    LossSettings loss;
    int threads = 1;
    int64_t step = 0;
    std::vector<float> ft_m, ft_v;        // Adam moments of the first-layer weights
    std::vector<float> dense_m, dense_v;  // and of the dense parameters
    std::vector<float> ft_grad;           // rows of the features touched in a step
    std::vector<uint8_t> touched;
    std::vector<WideDense> thread_grads;
    std::vector<std::vector<int>> thread_rows;
    std::vector<double> thread_losses;
    std::vector<float> g_acc;    // [sample][2][WideOut]
    bool output_frozen = false;  // output weights on the file's grid, no longer trained
};

void init_wide_trainer(WideTrainer& t, WideModel& model, int threads);

// One Adam step on the mean loss of `batch`; returns that mean loss (before
// the step). Weights are kept inside the engine's integer ranges afterwards.
double wide_train_step(WideTrainer& t, const std::vector<WideSample>& batch);

// Rounds the output weights to the file's grid and stops their updates, so
// that the first layer learns to live with the rounding.
void freeze_wide_output(WideTrainer& t);

double wide_mean_loss(const WideModel& model, const std::vector<WideSample>& samples, const LossSettings& loss,
                      int threads);

}  // namespace orvane::tools
