// Training of the float model: minibatch gradients on threads, sparse Adam on the first layer, dense Adam on the rest.
#include "tools/network/train/trainer.h"

#include "tools/network/train/export.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::tools {

void init_trainer(Trainer& t, Model& model, int threads) {
    t.model = &model;
    t.threads = std::max(1, threads);
    t.step = 0;
    t.ft_m.assign(model.ft_w.size(), 0.0f);
    t.ft_v.assign(model.ft_w.size(), 0.0f);
    t.ft_grad.assign(model.ft_w.size(), 0.0f);
    t.touched.assign(ModelRows, 0);
    t.dense_m.assign(DenseCount, 0.0f);
    t.dense_v.assign(DenseCount, 0.0f);
    t.thread_grads.resize(t.threads);
    t.thread_rows.assign(t.threads, {});
    for (auto& rows : t.thread_rows)
        rows.reserve(ModelRows);  // ranges are uneven: any thread may own most rows
    t.thread_losses.assign(t.threads, 0.0);
    t.row_uses.assign(ModelRows, 0);
    t.row_bounds.assign(t.threads + 1, 0);
}

void freeze_layers(Trainer& t, unsigned layers) {
    DenseParams& d = t.model->dense;
    auto snap = [](float* w, int count) {
        for (int k = 0; k < count; ++k)
            w[k] = snap_weight(w[k]);
    };
    if (layers & FrozenHidden1)
        snap(&d.l1_w[0][0], L1In * L1Out);
    if (layers & FrozenHidden2)
        snap(&d.l2_w[0][0], L1Out * L2Out);
    if (layers & FrozenOutput)
        snap(d.out_w, L2Out);
    t.frozen |= layers;
}

namespace {

inline void adam_update(float& p, float& m, float& v, float g, const AdamSettings& a, float lr_t) {
    m = a.beta1 * m + (1.0f - a.beta1) * g;
    v = a.beta2 * v + (1.0f - a.beta2) * g * g;
    p -= lr_t * m / (std::sqrt(v) + a.eps);
}

// Sets row_bounds so that each thread's range of rows costs about the same:
// one unit per occurrence (a row added to the gradient, mostly from cache)
// and many per distinct row (its first gradient write and its Adam update
// read and write four rows of memory; 64 measured about right). The result
// does not depend on the split, since every row's gradient is summed in
// sample order by its one owner.
void split_rows(Trainer& t, const std::vector<Sample>& batch) {
    constexpr int64_t UpdateCost = 64;
    std::vector<int>& uses = t.row_uses;
    for (const Sample& s : batch)
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < s.count[half]; ++k)
                ++uses[s.features[half][k]];
    int64_t total = 0;
    for (int f = 0; f < ModelRows; ++f)
        total += uses[f] + (uses[f] ? UpdateCost : 0);
    int id = 1;
    int64_t sum = 0;
    t.row_bounds[0] = 0;
    for (int f = 0; f < ModelRows && id < t.threads; ++f) {
        sum += uses[f] + (uses[f] ? UpdateCost : 0);
        while (id < t.threads && sum * t.threads >= total * id)
            t.row_bounds[id++] = f + 1;
    }
    while (id <= t.threads)
        t.row_bounds[id++] = ModelRows;
    std::fill(uses.begin(), uses.end(), 0);
}

}  // namespace

double train_step(Trainer& t, const std::vector<Sample>& batch) {
    Model& model = *t.model;
    const int n = int(batch.size());
    if (n == 0)
        return 0.0;
    if (t.g_acc.size() < size_t(n) * 2 * FtOut)
        t.g_acc.resize(size_t(n) * 2 * FtOut);
    const int threads = t.threads;
    std::vector<double>& losses = t.thread_losses;

    // 1. Forward and backward per sample; dense gradients per thread.
#pragma omp parallel num_threads(threads)
    {
        int id = omp_get_thread_num();
        DenseParams& g = t.thread_grads[id];
        std::memset(&g, 0, sizeof g);
        double sum = 0.0;
        Activations a;
#pragma omp for schedule(static)
        for (int s = 0; s < n; ++s) {
            float out = forward(model, batch[s], a);
            float g_out;
            sum += sample_loss(out, batch[s].target, t.loss, &g_out);
            backward(model, batch[s], a, g_out / float(n), g,
                     reinterpret_cast<float(*)[FtOut]>(&t.g_acc[size_t(s) * 2 * FtOut]));
        }
        losses[id] = sum;
    }

    ++t.step;
    const AdamSettings& a = t.adam;
    float lr_t = a.lr * std::sqrt(1.0f - std::pow(a.beta2, float(t.step))) / (1.0f - std::pow(a.beta1, float(t.step)));

    // 2. First-layer rows: each thread owns a range of features, gathers the
    // gradient rows of its features in sample order, then updates only them.
    // The ranges hold equal work, not equal numbers of features: the virtual
    // rows at the end are in every sample, and piece-square frequencies vary.
    split_rows(t, batch);
#pragma omp parallel num_threads(threads)
    {
        int id = omp_get_thread_num();
        int lo = t.row_bounds[id], hi = t.row_bounds[id + 1];
        std::vector<int>& rows = t.thread_rows[id];
        rows.clear();
        for (int s = 0; s < n; ++s)
            for (int half = 0; half < 2; ++half) {
                const Sample& sm = batch[s];
                const float* ga = &t.g_acc[(size_t(s) * 2 + half) * FtOut];
                for (int k = 0; k < sm.count[half]; ++k) {
                    int f = sm.features[half][k];
                    if (f < lo || f >= hi)
                        continue;
                    float* gr = &t.ft_grad[size_t(f) * FtOut];
                    if (!t.touched[f]) {
                        t.touched[f] = 1;
                        rows.push_back(f);
                        std::memcpy(gr, ga, FtOut * sizeof(float));
                    } else
                        for (int i = 0; i < FtOut; ++i)
                            gr[i] += ga[i];
                }
            }
        for (int f : rows) {
            size_t base = size_t(f) * FtOut;
            for (int i = 0; i < FtOut; ++i)
                adam_update(model.ft_w[base + i], t.ft_m[base + i], t.ft_v[base + i], t.ft_grad[base + i], a, lr_t);
            t.touched[f] = 0;
        }
    }

    // 3. Dense parameters: gradients summed in thread order, then Adam and the
    // clamps; frozen weights keep their grid values.
    DenseParams& d = model.dense;
    float* params = reinterpret_cast<float*>(&d);
    auto offset = [&](const float* p) { return int(p - params); };
    struct Range {
        unsigned layer;
        int lo, hi;
    } const frozen_ranges[] = {
        {FrozenHidden1, offset(&d.l1_w[0][0]), offset(&d.l1_w[0][0]) + L1In * L1Out},
        {FrozenHidden2, offset(&d.l2_w[0][0]), offset(&d.l2_w[0][0]) + L1Out * L2Out},
        {FrozenOutput, offset(d.out_w), offset(d.out_w) + L2Out},
    };
    for (int k = 0; k < DenseCount; ++k) {
        bool fixed = false;
        for (const Range& r : frozen_ranges)
            fixed |= (t.frozen & r.layer) && k >= r.lo && k < r.hi;
        if (fixed)
            continue;
        float g = 0.0f;
        for (int id = 0; id < threads; ++id)
            g += reinterpret_cast<const float*>(&t.thread_grads[id])[k];
        adam_update(params[k], t.dense_m[k], t.dense_v[k], g, a, lr_t);
    }
    auto clamp_all = [](float* w, int count) {
        for (int k = 0; k < count; ++k)
            w[k] = std::clamp(w[k], -HiddenWeightLimit, HiddenWeightLimit);
    };
    clamp_all(&d.l1_w[0][0], L1In * L1Out);
    clamp_all(&d.l2_w[0][0], L1Out * L2Out);
    clamp_all(d.out_w, L2Out);

    double total = 0.0;
    for (double l : losses)
        total += l;
    return total / n;
}

double mean_loss(const Model& model, const std::vector<Sample>& samples, const LossSettings& loss, int threads) {
    if (samples.empty())
        return 0.0;
    double total = 0.0;
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(static) reduction(+ : total)
    for (size_t s = 0; s < samples.size(); ++s) {
        Activations a;
        total += sample_loss(forward(model, samples[s], a), samples[s].target, loss, nullptr);
    }
    return total / double(samples.size());
}

int limit_first_layer(Model& model) {
    fold_factors(model);
    int changed = 0;
    std::vector<float> column(FtIn);
    for (int i = 0; i < FtOut; ++i) {
        float bias = model.dense.ft_b[i];
        for (int sign = 1; sign >= -1; sign -= 2) {
            // Work on sign * weight so that both directions are "largest".
            for (int f = 0; f < FtIn; ++f)
                column[f] = sign * model.ft_w[size_t(f) * FtOut + i];
            std::vector<float> top(column);
            std::nth_element(top.begin(), top.begin() + MaxActive, top.end(), std::greater<float>());
            auto sum_capped = [&](float cap) {
                float s = sign * bias;
                for (int k = 0; k < MaxActive; ++k)
                    s += std::max(0.0f, std::min(top[k], cap));
                return s;
            };
            if (sum_capped(1e30f) <= FirstLayerLimit)
                continue;
            float lo = 0.0f, hi = *std::max_element(top.begin(), top.begin() + MaxActive);
            for (int it = 0; it < 60; ++it) {
                float mid = 0.5f * (lo + hi);
                (sum_capped(mid) <= FirstLayerLimit ? lo : hi) = mid;
            }
            for (int f = 0; f < FtIn; ++f)
                if (column[f] > lo)
                    model.ft_w[size_t(f) * FtOut + i] = sign * lo;
            ++changed;
        }
    }
    return changed;
}

}  // namespace orvane::tools
