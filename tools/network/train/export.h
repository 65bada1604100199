// Quantisation of the float model to the engine's network file, and the check that the engine's integer output matches
// it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "tools/network/datagen/record.h"
#include "tools/network/train/model.h"

namespace orvane::tools {

// Integer parameters of `model` in the engine's layout (virtual features
// folded into the real rows): first layer scale
// 127 (int16), hidden weights scale 64 rounded to nearest and clamped to
// [-127, 127], hidden biases scale 127 * 64 (plus half a unit of the >> 6
// that follows, so that the shift rounds instead of flooring). Returns the
// number of first-layer values that had to be saturated to int16 (0 once
// limit_first_layer has run).
int quantise(const Model& model, nnue::FirstLayer& first, nnue::HiddenLayers& hidden);

// Folds the virtual features, then rounds every parameter of `model` to the value that its integer form in
// the file stands for, so that the float model and the engine differ only by
// the rounding of the activations.
void snap_to_grid(Model& model);

// The same for the dense parameters only (first-layer biases and the hidden layers).
void snap_dense(DenseParams& d);

// A hidden weight rounded to the value of its int8 form.
float snap_weight(float w);

// Writes the network file of `model`; false when it cannot be written.
bool export_network(const Model& model, const std::string& path);

// Reads a network file into `model`: every parameter is the value its
// integer stands for and the virtual rows are zero, so that exporting the
// model again writes the same file. Lets training go on from a network when
// its float checkpoint is gone. The file goes through the engine's loader,
// so it is also the engine's network afterwards. False when the file is not
// a HalfKP network (a wide one included).
bool import_network(Model& model, const std::string& path);

// The float model's value of a position in internal units, side to move's view.
float model_value(const Model& model, const Record& r);

struct Agreement {
    int positions = 0;
    double mean_cp = 0;  // mean |engine - model| in centipawns
    double max_cp = 0;
    bool loaded = false;  // the engine accepted the file
    // The value the search sees (network_value scaled as the engine scales
    // it) against each record's score, over records scored within +-400.
    int target_positions = 0;
    double target_mean_cp = 0;
    double target_rms_cp = 0;
};

// Loads `path` into the engine's parameter blocks (replacing what is loaded)
// and compares the engine's network_value with the float model on `records`.
// Loads `path` into the engine's parameter blocks (replacing what is loaded)
// and compares the engine's network_value with `model_value` on `records`;
// the network file may be of either format.
Agreement compare_with_engine(const std::string& path, const std::vector<Record>& records,
                              const std::function<float(const Record&)>& model_value);

Agreement check_agreement(const Model& model, const std::string& path, const std::vector<Record>& records);

}  // namespace orvane::tools
