// Parameter-wise averages of networks trained from the same start (a "soup" of runs).
#include "tools/network/train/average.h"

namespace orvane::tools {

bool average_models(const std::vector<Model>& models, const std::vector<float>& weights, Model& out) {
    if (models.empty() || weights.size() != models.size())
        return false;
    double total = 0;
    for (float w : weights)
        total += w;
    if (total <= 0)
        return false;
    const size_t rows = models[0].ft_w.size();
    for (const Model& m : models)
        if (m.ft_w.size() != rows)
            return false;

    // Sums in double so that averaging a network with itself gives it back exactly.
    std::vector<double> ft(rows, 0.0);
    std::vector<double> dense(DenseCount, 0.0);
    for (size_t k = 0; k < models.size(); ++k) {
        const double w = weights[k] / total;
        for (size_t i = 0; i < rows; ++i)
            ft[i] += w * models[k].ft_w[i];
        const float* d = reinterpret_cast<const float*>(&models[k].dense);
        for (int i = 0; i < DenseCount; ++i)
            dense[i] += w * d[i];
    }
    out.ft_w.resize(rows);
    for (size_t i = 0; i < rows; ++i)
        out.ft_w[i] = float(ft[i]);
    float* d = reinterpret_cast<float*>(&out.dense);
    for (int i = 0; i < DenseCount; ++i)
        d[i] = float(dense[i]);
    return true;
}

}  // namespace orvane::tools
