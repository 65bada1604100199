// Parameter-wise averages of networks trained from the same start (a "soup" of runs).
#pragma once

#include <vector>

#include "tools/network/train/model.h"

namespace orvane::tools {

// Sets `out` to the weighted mean of `models`, parameter by parameter;
// weights are normalised to sum to 1. All models must have the same shape.
// False when there is nothing to average or the weights do not sum above 0.
bool average_models(const std::vector<Model>& models, const std::vector<float>& weights, Model& out);

}  // namespace orvane::tools
