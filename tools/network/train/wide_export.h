// Quantisation of the wide network's float model to the engine's file, reading such a file back, and the engine check.
#pragma once

#include <string>
#include <vector>

#include "nnue/wide_network.h"
#include "tools/network/datagen/record.h"
#include "tools/network/train/export.h"
#include "tools/network/train/wide_model.h"

namespace orvane::tools {

// Integer parameters of `model` in the engine's layout (virtual features
// folded into the real rows): first layer scale
// 255 (int16), output weights scale 64 rounded to nearest and clamped to
// int8, output biases scale 255 x 64. Returns the number of first-layer
// values that had to be saturated to int16.
int quantise_wide(const WideModel& model, nnue::WideNetwork& net);

// Folds the virtual features, then rounds every parameter of `model` to the
// value that its integer form in the file stands for.
void snap_wide_to_grid(WideModel& model);

// Writes the wide network file of `model`; false when it cannot be written.
bool export_wide_network(const WideModel& model, const std::string& path);

// Reads a wide network file into `model`, every parameter the value its
// integer stands for, through the engine's loader (so it is also the
// engine's network afterwards); false when the file is not a wide network.
bool import_wide_network(WideModel& model, const std::string& path);

// The float model's value of a position in internal units, side to move's view.
float wide_model_value(const WideModel& model, const Record& r);

Agreement check_wide_agreement(const WideModel& model, const std::string& path, const std::vector<Record>& records);

}  // namespace orvane::tools
