// Writes network files of the engine's two formats from their parameter blocks.
#pragma once

#include <string>
#include <vector>

#include "nnue/network.h"

namespace orvane::tools {

// The bytes of a network file: version, hash and description, then the first
// layer and the hidden layers, each after its hash, little-endian. Only the
// parameters of the file are read (not the widened copies of the hidden weights).
std::vector<unsigned char> network_file_bytes(const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden);

// Writes those bytes to `path`; false when the file cannot be written whole.
bool write_network_file(const std::string& path, const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden);

// The bytes of a wide network file: version, hash and description, then the
// first layer and the output layer, each after its hash, little-endian (not
// the widened copy of the output weights).
std::vector<unsigned char> wide_network_file_bytes(const nnue::WideNetwork& net);

// Writes those bytes to `path`; false when the file cannot be written whole.
bool write_wide_network_file(const std::string& path, const nnue::WideNetwork& net);

}  // namespace orvane::tools
