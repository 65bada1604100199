// Reading the wide network format's parameters.
#include "nnue/wide_network.h"

#include "nnue/file_reading.h"

namespace orvane::nnue {

void widen_output_weights(WideNetwork& net) {
    for (int b = 0; b < MaterialBuckets; ++b)
        for (int i = 0; i < 2 * WideDimensions; ++i)
            net.output_weights_wide[b][i] = net.output_weights[b][i];
}

// Hashes and arrays are read in file order, straight into `net`, so a false return can leave it
// partly overwritten.
bool read_wide_network(std::istream& in, WideNetwork& net) {
    uint32_t hash, part_hash;
    if (!read_hash_and_description(in, hash) || hash != WideFileHash)
        return false;
    if (!read_u32(in, part_hash) || part_hash != WideFirstLayerHash ||
        !read_i16_array(in, net.biases, WideDimensions) ||
        !read_i16_array(in, net.weights, size_t(WideFeatureCount) * WideDimensions))
        return false;
    // One byte per weight, so sizeof is also the element count: 8 * 1024 = 8192, all buckets in
    // one run.
    if (!read_u32(in, part_hash) || part_hash != WideOutputHash ||
        !read_i8_array(in, &net.output_weights[0][0], sizeof(net.output_weights)) ||
        !read_i32_array(in, net.output_biases, MaterialBuckets))
        return false;
    // The vector code takes its output weights from this copy alone, so it must be filled before
    // the network is used.
    widen_output_weights(net);
    return at_end(in);
}

}  // namespace orvane::nnue
