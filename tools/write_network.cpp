// Usage: write_network <output file> <seed> [placeholder|random] — writes a network file of the engine's format.
//
// "placeholder" (the default) is the network built into the program until a
// trained one exists; "random" fills every parameter from the seed, for test
// fixtures that must exercise every lane. The placeholder does not use the seed.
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
#include <string>
#include <vector>

#include "board/psqt.h"
#include "nnue/network.h"

namespace {

using namespace orvane;
using namespace orvane::nnue;

struct Writer {
    std::vector<unsigned char> bytes;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void i16(int16_t v) {
        bytes.push_back(uint8_t(uint16_t(v)));
        bytes.push_back(uint8_t(uint16_t(v) >> 8));
    }
    void i8(int8_t v) { bytes.push_back(uint8_t(v)); }
};

uint64_t rng_state;

int random_in(int low, int high) {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return low + int((rng_state * 2685821657736338717ULL) >> 33) % (high - low + 1);
}

void write_header(Writer& w) {
    w.u32(FileVersion);
    w.u32(FileHash);
    std::string description = NetworkDescription;
    w.u32(uint32_t(description.size()));
    for (char c : description)
        w.bytes.push_back(uint8_t(c));
}

// Every parameter drawn from the seed, in ranges that keep the first-layer
// sums well inside int16.
void write_random(Writer& w) {
    w.u32(FirstLayerHash);
    for (int i = 0; i < HalfDimensions; ++i)
        w.i16(int16_t(random_in(-60, 200)));
    for (int f = 0; f < FeatureCount; ++f)
        for (int i = 0; i < HalfDimensions; ++i)
            w.i16(int16_t(random_in(-40, 40)));
    w.u32(HiddenLayersHash);
    for (int i = 0; i < HiddenSize; ++i)
        w.u32(uint32_t(random_in(-4000, 4000)));
    for (int i = 0; i < HiddenSize * TransformedSize; ++i)
        w.i8(int8_t(random_in(-127, 127)));
    for (int i = 0; i < HiddenSize; ++i)
        w.u32(uint32_t(random_in(-4000, 4000)));
    for (int i = 0; i < HiddenSize * HiddenSize; ++i)
        w.i8(int8_t(random_in(-127, 127)));
    w.u32(uint32_t(random_in(-20000, 20000)));
    for (int i = 0; i < HiddenSize; ++i)
        w.i8(int8_t(random_in(-127, 127)));
}

constexpr int Unit = 8;          // internal units per step of the balance
constexpr int Window = 127;      // width of one lane's or neuron's linear range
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

void write_placeholder(Writer& w) {
    board::init_psqt();

    w.u32(FirstLayerHash);
    // Lane k is in its linear range for balances [(k - 24) * 127 - 64, (k - 24) * 127 + 63].
    for (int k = 0; k < HalfDimensions; ++k)
        w.i16(int16_t(k < BalanceLanes ? 64 - Window * (k - CentreLane) : 0));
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
            w.i16(int16_t(k < BalanceLanes ? value : 0));
    }

    w.u32(HiddenLayersHash);
    // Layer 1 sees D = (sum of our lanes) - (sum of theirs) = our balance
    // minus theirs; neuron j is linear for D in a window staggered by 127.
    int offsets[HiddenSize];
    int saturated_sum = 0;
    for (int j = 0; j < HiddenSize; ++j) {
        offsets[j] = 64 - Window * (j - CentreNeuron);
        saturated_sum += std::clamp(offsets[j], 0, 127);
    }
    for (int j = 0; j < HiddenSize; ++j)
        w.u32(uint32_t(64 * offsets[j]));
    for (int j = 0; j < HiddenSize; ++j)
        for (int i = 0; i < TransformedSize; ++i) {
            int lane = i % HalfDimensions;
            int sign = i < HalfDimensions ? 1 : -1;
            w.i8(int8_t(lane < BalanceLanes ? 64 * sign : 0));
        }
    // Layer 2: the sum of layer 1 is D plus a constant; the same windows again.
    for (int j = 0; j < HiddenSize; ++j)
        w.u32(uint32_t(64 * (offsets[j] - saturated_sum)));
    for (int j = 0; j < HiddenSize; ++j)
        for (int i = 0; i < HiddenSize; ++i)
            w.i8(int8_t(64));
    // Output: 64 * D / 16 = 4 D; D counts both perspectives, so 4 D is the
    // balance in internal units.
    w.u32(uint32_t(-64 * saturated_sum));
    for (int j = 0; j < HiddenSize; ++j)
        w.i8(int8_t(64));
}

int finish(const Writer& w, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) != w.bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc == 4 ? argv[3] : "placeholder";
    if (argc < 3 || argc > 4 || (mode != "placeholder" && mode != "random")) {
        std::fprintf(stderr, "usage: %s <output file> <seed> [placeholder|random]\n", argv[0]);
        return 2;
    }
    rng_state = std::strtoull(argv[2], nullptr, 10) | 1;

    Writer w;
    w.bytes.reserve(21100000);
    write_header(w);
    if (mode == "random")
        write_random(w);
    else
        write_placeholder(w);
    return finish(w, argv[1]);
}
