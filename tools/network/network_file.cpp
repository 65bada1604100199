// Writes network files of the engine's two formats from their parameter blocks.
#include "tools/network/network_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace orvane::tools {

namespace {

// Builds each network file completely in memory and then writes it with one call. Bytes appends
// integers low byte first by shifting, so the result does not depend on the host's byte order.
// Both formats share the header layout and then list their layers, and the order of the loops is
// the file layout itself, so moving one changes the format.
struct Bytes {
    std::vector<unsigned char> data;
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(v >> (8 * i)));
    }
    void i16(int16_t v) {
        data.push_back(uint8_t(uint16_t(v)));
        data.push_back(uint8_t(uint16_t(v) >> 8));
    }
    void i8(int8_t v) { data.push_back(uint8_t(v)); }
    void header(uint32_t version, uint32_t hash, const std::string& description) {
        u32(version);
        u32(hash);
        // The description is preceded by its length and has no terminator.
        u32(uint32_t(description.size()));
        data.insert(data.end(), description.begin(), description.end());
    }
};

bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

std::vector<unsigned char> network_file_bytes(const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden) {
    Bytes b;
    // Only a capacity, to avoid regrowing the vector; the file's size comes from what is appended.
    b.data.reserve(21100000);
    b.header(nnue::FileVersion, nnue::FileHash, nnue::NetworkDescription);

    b.u32(nnue::FirstLayerHash);
    for (int16_t v : first.biases)
        b.i16(v);
    for (int16_t v : first.weights)
        b.i16(v);

    b.u32(nnue::HiddenLayersHash);
    // The cast keeps the bit pattern, so -2 becomes FE FF FF FF.
    for (int32_t v : hidden.biases1)
        b.u32(uint32_t(v));
    // Row by row: all the input weights of one output come before those of the next.
    for (auto& row : hidden.weights1)
        for (int8_t v : row)
            b.i8(v);
    for (int32_t v : hidden.biases2)
        b.u32(uint32_t(v));
    for (auto& row : hidden.weights2)
        for (int8_t v : row)
            b.i8(v);
    b.u32(uint32_t(hidden.output_bias));
    for (int8_t v : hidden.output_weights)
        b.i8(v);
    // `b.data` is a member, so without std::move the return would copy the whole buffer.
    return std::move(b.data);
}

bool write_network_file(const std::string& path, const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden) {
    return write_bytes(path, network_file_bytes(first, hidden));
}

std::vector<unsigned char> wide_network_file_bytes(const nnue::WideNetwork& net) {
    Bytes b;
    b.data.reserve(sizeof(net.weights) + 65536);
    b.header(nnue::WideFileVersion, nnue::WideFileHash, nnue::WideDescription);
    b.u32(nnue::WideFirstLayerHash);
    for (int16_t v : net.biases)
        b.i16(v);
    for (int16_t v : net.weights)
        b.i16(v);
    b.u32(nnue::WideOutputHash);
    // Here the weights come before the biases, the reverse of the first layer above and of the
    // hidden layers in the other format.
    for (auto& row : net.output_weights)
        for (int8_t v : row)
            b.i8(v);
    for (int32_t v : net.output_biases)
        b.u32(uint32_t(v));
    return std::move(b.data);
}

bool write_wide_network_file(const std::string& path, const nnue::WideNetwork& net) {
    return write_bytes(path, wide_network_file_bytes(net));
}

}  // namespace orvane::tools
