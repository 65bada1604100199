// Usage: write_network <output file> <seed> [placeholder|random|wide] — writes a network file of the engine's formats.
//
// "placeholder" (the default) is the network built into the program until a
// trained one exists; "random" fills every parameter from the seed, for test
// fixtures that must exercise every lane; "wide" does the same for a network
// of the wide format. The placeholder does not use the seed.
//
// The placeholder computes the material and piece-square balance of the
// hand-written evaluation's table (middlegame and endgame halves averaged),
// exactly and in integers, so the blend gets a sane value where it picks the
// network:
// - every feature row adds the piece's value (own pieces) or subtracts it
//   (the opponent's) in units of 8 on the first 48 lanes;
// - those lanes are staggered by 127 through their biases, so after the
//   0..127 clamp exactly one of them still moves with the balance and their
//   sum is the balance plus a constant;
// - the hidden layers repeat the trick on the difference of the two
//   perspectives (each neuron's window 127 units wide), and the output
//   scales it back to internal units.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/psqt.h"
#include "nnue/network.h"
#include "tools/network/network_file.h"

namespace {

using namespace orvane;
using namespace orvane::nnue;

uint64_t rng_state;

int random_in(int low, int high) {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return low + int((rng_state * 2685821657736338717ULL) >> 33) % (high - low + 1);
}

// Every parameter drawn from the seed, in ranges that keep the first-layer
// sums well inside int16.
// The draws follow the order of the parameters in the file.
void fill_random(FirstLayer& first, HiddenLayers& hidden) {
    for (int16_t& v : first.biases)
        v = int16_t(random_in(-60, 200));
    for (int16_t& v : first.weights)
        v = int16_t(random_in(-40, 40));
    for (int32_t& v : hidden.biases1)
        v = random_in(-4000, 4000);
    for (auto& row : hidden.weights1)
        for (int8_t& v : row)
            v = int8_t(random_in(-127, 127));
    for (int32_t& v : hidden.biases2)
        v = random_in(-4000, 4000);
    for (auto& row : hidden.weights2)
        for (int8_t& v : row)
            v = int8_t(random_in(-127, 127));
    hidden.output_bias = random_in(-20000, 20000);
    for (int8_t& v : hidden.output_weights)
        v = int8_t(random_in(-127, 127));
}

// A wide network from the seed: first-layer sums spread over the clamp's
// whole range and beyond, output weights over all of int8.
void fill_random_wide(WideNetwork& net) {
    for (int16_t& v : net.biases)
        v = int16_t(random_in(-100, 300));
    for (int16_t& v : net.weights)
        v = int16_t(random_in(-60, 60));
    for (auto& row : net.output_weights)
        for (int8_t& v : row)
            v = int8_t(random_in(-128, 127));
    for (int32_t& v : net.output_biases)
        v = random_in(-200000, 200000);
}

constexpr int Unit = 8;           // internal units per step of the balance
constexpr int Window = 127;       // width of one lane's or neuron's linear range
constexpr int BalanceLanes = 48;  // accumulator lanes carrying the balance
constexpr int CentreLane = 24;    // the lane in its linear range at balance 0
constexpr int CentreNeuron = 16;

// Value of a white piece of type `pt` on the white-relative square `s`, in
// units: both halves of its piece-square score averaged. Pawns also average
// the mirrored file, so the value does not depend on the board's orientation.
int piece_value(PieceType pt, Square s) {
    Score sc = board::psq[make_piece(White, pt)][s];
    int v = (score_mg(sc) + score_eg(sc)) / 2;
    if (pt == Pawn) {
        Score mirrored = board::psq[WhitePawn][s ^ 7];
        v = (v + (score_mg(mirrored) + score_eg(mirrored)) / 2) / 2;
    }
    return (v + (v >= 0 ? Unit / 2 : -Unit / 2)) / Unit;
}

void fill_placeholder(FirstLayer& first, HiddenLayers& hidden) {
    board::init_psqt();

    // Lane k is in its linear range for balances [(k - 24) * 127 - 64, (k - 24) * 127 + 63].
    for (int k = 0; k < HalfDimensions; ++k)
        first.biases[k] = int16_t(k < BalanceLanes ? 64 - Window * (k - CentreLane) : 0);
    // Feature f = king block * 641 + 1 + block * 64 + square (oriented to the
    // perspective): even blocks are the perspective's own pieces, odd blocks
    // the opponent's, whose white-relative square is the oriented one
    // flipped top to bottom.
    for (int f = 0; f < FeatureCount; ++f) {
        int within = f % 641;
        int value = 0;
        if (within > 0) {
            int block = (within - 1) / 64;
            Square s = (within - 1) % 64;
            PieceType pt = Pawn + block / 2;
            value = block % 2 == 0 ? piece_value(pt, s) : -piece_value(pt, s ^ 56);
        }
        for (int k = 0; k < HalfDimensions; ++k)
            first.weights[size_t(f) * HalfDimensions + k] = int16_t(k < BalanceLanes ? value : 0);
    }

    // Layer 1 sees D = (sum of our lanes) - (sum of theirs) = our balance
    // minus theirs; neuron j is linear for D in a window staggered by 127.
    int offsets[HiddenSize];
    int saturated_sum = 0;
    for (int j = 0; j < HiddenSize; ++j) {
        offsets[j] = 64 - Window * (j - CentreNeuron);
        saturated_sum += std::clamp(offsets[j], 0, 127);
    }
    for (int j = 0; j < HiddenSize; ++j)
        hidden.biases1[j] = 64 * offsets[j];
    for (int j = 0; j < HiddenSize; ++j)
        for (int i = 0; i < TransformedSize; ++i) {
            int lane = i % HalfDimensions;
            int sign = i < HalfDimensions ? 1 : -1;
            hidden.weights1[j][i] = int8_t(lane < BalanceLanes ? 64 * sign : 0);
        }
    // Layer 2: the sum of layer 1 is D plus a constant; the same windows again.
    for (int j = 0; j < HiddenSize; ++j)
        hidden.biases2[j] = 64 * (offsets[j] - saturated_sum);
    for (int j = 0; j < HiddenSize; ++j)
        for (int i = 0; i < HiddenSize; ++i)
            hidden.weights2[j][i] = int8_t(64);
    // Output: 64 * D / 16 = 4 D; D counts both perspectives, so 4 D is the
    // balance in internal units.
    hidden.output_bias = -64 * saturated_sum;
    for (int j = 0; j < HiddenSize; ++j)
        hidden.output_weights[j] = int8_t(64);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc == 4 ? argv[3] : "placeholder";
    if (argc < 3 || argc > 4 || (mode != "placeholder" && mode != "random" && mode != "wide")) {
        std::fprintf(stderr, "usage: %s <output file> <seed> [placeholder|random|wide]\n", argv[0]);
        return 2;
    }
    rng_state = std::strtoull(argv[2], nullptr, 10) | 1;
    if (mode == "wide") {
        auto net = std::make_unique<WideNetwork>();
        fill_random_wide(*net);
        if (!orvane::tools::write_wide_network_file(argv[1], *net)) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }

    auto first = std::make_unique<FirstLayer>();
    auto hidden = std::make_unique<HiddenLayers>();
    if (mode == "random")
        fill_random(*first, *hidden);
    else
        fill_placeholder(*first, *hidden);
    if (!orvane::tools::write_network_file(argv[1], *first, *hidden)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
