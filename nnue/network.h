// Network file format, the parameter blocks in memory, loading from disk or the built-in copy, and the verify step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "nnue/accumulator.h"
#include "nnue/wide_network.h"

namespace orvane::nnue {

constexpr int FeatureCount = 41024;  // HalfKP inputs per perspective: 64 king squares x 641
constexpr int TransformedSize = 2 * HalfDimensions;
constexpr int HiddenSize = 32;

constexpr uint32_t FileVersion = 0x7AF32F16;
constexpr uint32_t FileHash = 0x3E5AA6EE;
constexpr uint32_t FirstLayerHash = 0x5D69D7B8;
constexpr uint32_t HiddenLayersHash = 0x63337156;

constexpr const char* DefaultNetworkName = "nn-04cf2b4ed1da.nnue";
constexpr const char* NetworkDescription =
    "Features=HalfKP(Friend)[41024->256x2],Network=AffineTransform[1<-32](ClippedReLU[32](AffineTransform[32<-32]"
    "(ClippedReLU[32](AffineTransform[32<-512](InputSlice[512(0:512)])))))";
// Where users can fetch the default network when it cannot be read.
constexpr const char* NetworkDownloadUrl = "https://orvane-chess.org/api/nn/";

// First layer: 256 biases, then the 256 weights of each feature, feature by feature.
struct FirstLayer {
    alignas(64) int16_t biases[HalfDimensions];
    alignas(64) int16_t weights[FeatureCount * HalfDimensions];
};

// The three affine layers after the first; weights row by row, one row per output.
struct alignas(64) HiddenLayers {
    alignas(64) int32_t biases1[HiddenSize];
    alignas(64) int8_t weights1[HiddenSize][TransformedSize];
    alignas(64) int32_t biases2[HiddenSize];
    alignas(64) int8_t weights2[HiddenSize][HiddenSize];
    alignas(64) int32_t output_bias;
    alignas(64) int8_t output_weights[HiddenSize];
    // The hidden weights sign-extended to int16 once at load, so that the
    // vector code multiplies them without widening every row on every call.
    alignas(64) int16_t weights1_wide[HiddenSize][TransformedSize];
    alignas(64) int16_t weights2_wide[HiddenSize][HiddenSize];
    // The hidden weights by groups of four inputs: for group g, output o's
    // weights of inputs 4g..4g+3. The AVX2 code multiplies one group of
    // inputs with all 32 outputs at once and skips groups that are all zero.
    alignas(64) int8_t weights1_grouped[TransformedSize / 4][HiddenSize][4];
    alignas(64) int8_t weights2_grouped[HiddenSize / 4][HiddenSize][4];
    // Whether the AVX2 code may add the int16 products of four input groups
    // before widening them: true when |w[2k]| + |w[2k+1]| is at most
    // 32767 / (4 x 127) = 64 in every row, so that with inputs up to 127 no
    // int16 sum saturates.
    bool narrow_sums1 = false;
    bool narrow_sums2 = false;
};

// Fills the int16 and grouped copies of the hidden weights; the loader calls
// it, and so must any code that writes the int8 weights directly.
void widen_hidden_weights(HiddenLayers& h);

// Parameters read by the evaluation; null until a first load. Either the
// HalfKP blocks or the wide network are in memory, never both.
extern FirstLayer* first_layer;
extern HiddenLayers* hidden_layers;
extern WideNetwork* wide_network;

// Counts the loads, so that first-layer sums kept from earlier parameters
// (the per-thread refresh store) are known to be stale.
inline uint32_t network_generation = 0;

// Name of the file whose parameters are in memory, "None" before the first
// load that succeeded.
const std::string& loaded_network_name();

// Reads a network file of either format (told apart by the version word)
// from `stream`. Only a file that is read whole and has
// nothing after its end replaces the parameters in use (and becomes the
// loaded name); on a wrong version or hash, a short read, trailing bytes or
// memory that cannot be had it returns false and the network in force stays.
bool load_network(const std::string& name, std::istream& stream);

// Takes "Use NNUE" and "EvalFile" and, while the network is in use, loads the
// file from the built-in copy, the current directory and then `launch_dir`,
// stopping at the first that succeeds. When none does, the network loaded
// before stays in force, or the built-in one when there was none. Must not
// run while a search runs.
void init_network(bool use, const std::string& eval_file, const std::string& launch_dir);

// For a change of "Use NNUE" or "EvalFile" while a search runs: remembers the
// request, and init_pending_network, called when no search runs, carries it
// out (a later init_network replaces it).
void init_network_later(bool use, const std::string& eval_file, const std::string& launch_dir);
void init_pending_network();

// Before a search or the evaluation report: when the network is in use but
// `eval_file` is not what is loaded, writes the error lines, which name the
// network or evaluation that stays in force; then writes which evaluation is
// in use. Never ends the program.
void verify_network(const std::string& eval_file);

// The network file built into the program.
const unsigned char* embedded_network_data();
size_t embedded_network_size();

}  // namespace orvane::nnue
