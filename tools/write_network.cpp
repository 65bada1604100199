// Usage: write_network <output file> <seed> [placeholder|random] — writes a network file of the engine's format.
//
// "placeholder" (the default) is the network built into the program until a
// trained one exists; "random" fills every parameter from the seed, for test
// fixtures that must exercise every lane.
//
// The placeholder counts material only: until a trained network exists it
// gives the blend a sane value instead of noise. Ten first-layer lanes count
// the pieces of each type for the side the perspective belongs to and for its
// opponent; one hidden neuron turns their difference into a material balance
// and the output layer scales it to internal units (a pawn is about 210). The
// other parameters are small values drawn from `seed`; nothing downstream
// reads them, they only make the file look like any other network.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nnue/network.h"

namespace {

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
int small_noise() {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return int((rng_state * 2685821657736338717ULL) >> 61) - 4;  // -4..3
}

int random_in(int low, int high) {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return low + int((rng_state * 2685821657736338717ULL) >> 33) % (high - low + 1);
}

// Every parameter after the first-layer hash drawn from the seed, in ranges
// that keep the first-layer sums well inside int16.
void write_random_parameters(Writer& w) {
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

int finish(const Writer& w, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) != w.bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

constexpr int LaneWeight = 15;                       // per piece in a counting lane
constexpr int PieceWeight[5] = {13, 43, 45, 68, 127};  // pawn .. queen, in neuron units
constexpr int OutputWeight = 35;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "placeholder" && std::string(argv[3]) != "random")) {
        std::fprintf(stderr, "usage: %s <output file> <seed> [placeholder|random]\n", argv[0]);
        return 2;
    }
    rng_state = std::strtoull(argv[2], nullptr, 10) | 1;
    bool random = argc == 4 && std::string(argv[3]) == "random";

    Writer w;
    w.bytes.reserve(21100000);
    w.u32(FileVersion);
    w.u32(FileHash);
    std::string description = NetworkDescription;
    w.u32(uint32_t(description.size()));
    for (char c : description)
        w.bytes.push_back(uint8_t(c));

    w.u32(FirstLayerHash);
    if (random) {
        write_random_parameters(w);
        return finish(w, argv[1]);
    }
    for (int i = 0; i < HalfDimensions; ++i)
        w.i16(0);
    // Feature f = king block * 641 + 1 + block * 64 + square; even blocks are
    // the perspective's own pieces, odd blocks the opponent's.
    for (int f = 0; f < FeatureCount; ++f) {
        int within = f % 641;
        int lane = -1;
        if (within > 0) {
            int block = (within - 1) / 64;
            int type_index = block / 2;
            lane = (block % 2 == 0) ? type_index : 5 + type_index;
        }
        for (int i = 0; i < HalfDimensions; ++i) {
            if (i == lane)
                w.i16(LaneWeight);
            else if (i < 10)
                w.i16(0);
            else
                w.i16(int16_t(small_noise()));
        }
    }

    w.u32(HiddenLayersHash);
    // Layer 1: neuron 0 is the material balance seen by the side to move,
    // centred on 64 with half a unit added so that rounding is symmetric.
    w.u32(uint32_t(64 * 64 + 32));
    for (int i = 1; i < HiddenSize; ++i)
        w.u32(0);
    for (int i = 0; i < HiddenSize; ++i)
        for (int j = 0; j < TransformedSize; ++j) {
            if (i == 0)
                w.i8(int8_t(j < 5 ? PieceWeight[j] : j < 10 ? -PieceWeight[j - 5] : 0));
            else
                w.i8(int8_t(j < 10 ? 0 : small_noise()));
        }
    // Layer 2: every neuron copies neuron 0 of layer 1.
    for (int i = 0; i < HiddenSize; ++i)
        w.u32(0);
    for (int i = 0; i < HiddenSize; ++i)
        for (int j = 0; j < HiddenSize; ++j)
            w.i8(int8_t(j == 0 ? 64 : 0));
    // Output: the sum of the copies, centred back on zero.
    w.u32(uint32_t(-HiddenSize * OutputWeight * 64));
    for (int j = 0; j < HiddenSize; ++j)
        w.i8(int8_t(OutputWeight));

    return finish(w, argv[1]);
}
