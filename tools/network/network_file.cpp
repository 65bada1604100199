// Writes a network file of the engine's format from its parameter blocks.
#include "tools/network/network_file.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace orvane::tools {

namespace {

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
};

}  // namespace

std::vector<unsigned char> network_file_bytes(const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden) {
    Bytes b;
    b.data.reserve(21100000);
    b.u32(nnue::FileVersion);
    b.u32(nnue::FileHash);
    const std::string description = nnue::NetworkDescription;
    b.u32(uint32_t(description.size()));
    b.data.insert(b.data.end(), description.begin(), description.end());

    b.u32(nnue::FirstLayerHash);
    for (int16_t v : first.biases)
        b.i16(v);
    for (int16_t v : first.weights)
        b.i16(v);

    b.u32(nnue::HiddenLayersHash);
    for (int32_t v : hidden.biases1)
        b.u32(uint32_t(v));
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
    return std::move(b.data);
}

bool write_network_file(const std::string& path, const nnue::FirstLayer& first, const nnue::HiddenLayers& hidden) {
    const std::vector<unsigned char> bytes = network_file_bytes(first, hidden);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace orvane::tools
