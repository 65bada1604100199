// Usage: average_networks OUT.nnue IN.nnue[:WEIGHT] IN.nnue[:WEIGHT] ...
//
// Writes the parameter-wise weighted mean of network files (weight 1 unless
// given). Runs trained on from the same network differ from it partly by
// noise of their own; their mean keeps what they agree on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/network/train/average.h"
#include "tools/network/train/export.h"

using namespace orvane::tools;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: average_networks OUT.nnue IN.nnue[:WEIGHT] ...\n");
        return 1;
    }
    std::vector<Model> models;
    std::vector<float> weights;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        float weight = 1.0f;
        size_t colon = arg.rfind(':');
        if (colon != std::string::npos) {
            weight = std::strtof(arg.c_str() + colon + 1, nullptr);
            arg.resize(colon);
        }
        models.emplace_back();
        if (!import_network(models.back(), arg)) {
            std::fprintf(stderr, "%s is not a HalfKP network file\n", arg.c_str());
            return 1;
        }
        weights.push_back(weight);
    }
    Model mean;
    if (!average_models(models, weights, mean)) {
        std::fprintf(stderr, "nothing to average (weights must sum above 0)\n");
        return 1;
    }
    if (!export_network(mean, argv[1])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote the mean of %zu networks to %s\n", models.size(), argv[1]);
    return 0;
}
