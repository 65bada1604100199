// Training of the wide network's float model: minibatch gradients on threads, sparse Adam on the first layer.
#include "tools/network/train/wide_trainer.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::tools {

namespace {

// Trains the wide model with Adam in three stages per step: samples run in parallel into
// per-thread dense gradients and per-sample first-layer gradients, then each thread updates its
// own range of feature rows, then one thread updates the dense block. init_wide_trainer must run
// before a step or a freeze, as both go through the stored model pointer. Between steps the
// touched flags are all zero. The bias correction of both moments is folded into lr_t, so
// adam_update works on the raw moments.
inline void adam_update(float& p, float& m, float& v, float g, const AdamSettings& a, float lr_t) {
    m = a.beta1 * m + (1.0f - a.beta1) * g;
    v = a.beta2 * v + (1.0f - a.beta2) * g * g;
    p -= lr_t * m / (std::sqrt(v) + a.eps);
}

// Same grid as the export: 0.3 becomes 19 / 64 = 0.296875.
float snap_output_weight(float w) { return float(std::clamp(std::lround(w * 64.0f), -128L, 127L)) / 64.0f; }

}  // namespace

// Keeps a pointer to the model, which must outlive the trainer and keep the size of ft_w. The Adam
// and loss settings and output_frozen are not reset here.
void init_wide_trainer(WideTrainer& t, WideModel& model, int threads) {
    t.model = &model;
    t.threads = std::max(1, threads);
    t.step = 0;
    t.ft_m.assign(model.ft_w.size(), 0.0f);
    t.ft_v.assign(model.ft_w.size(), 0.0f);
    t.ft_grad.assign(model.ft_w.size(), 0.0f);
    t.touched.assign(WideRows, 0);
    t.dense_m.assign(WideDenseCount, 0.0f);
    t.dense_v.assign(WideDenseCount, 0.0f);
    t.thread_grads.resize(t.threads);
    t.thread_rows.assign(t.threads, {});
    // A feature enters a list at most once per step, so this capacity is enough and push_back does
    // not reallocate.
    for (auto& rows : t.thread_rows)
        rows.reserve(WideRows);
    t.thread_losses.assign(t.threads, 0.0);
}

void freeze_wide_output(WideTrainer& t) {
    for (auto& row : t.model->dense.out_w)
        for (float& w : row)
            w = snap_output_weight(w);
    // The clamps in wide_train_step do not disturb frozen weights, as their limits, -128 / 64 and
    // 127 / 64, are the ends of this grid.
    t.output_frozen = true;
}

double wide_train_step(WideTrainer& t, const std::vector<WideSample>& batch) {
    WideModel& model = *t.model;
    const int n = int(batch.size());
    if (n == 0)
        return 0.0;
    // Only ever grows. Old contents do no harm, because wide_backward overwrites both rows of
    // every sample.
    if (t.g_acc.size() < size_t(n) * 2 * WideOut)
        t.g_acc.resize(size_t(n) * 2 * WideOut);
    const int threads = t.threads;

    // 1. Forward and backward per sample; dense gradients per thread.
#pragma omp parallel num_threads(threads)
    {
        int id = omp_get_thread_num();
        WideDense& g = t.thread_grads[id];
        // Each thread clears its block even if it gets no samples, since stage 3 sums the blocks
        // of all threads.
        std::memset(&g, 0, sizeof g);
        double sum = 0.0;
        WideActivations a;
#pragma omp for schedule(static)
        // The static schedule gives each thread the same samples for a given batch size and thread
        // count, so the per-thread float sums are repeatable.
        for (int s = 0; s < n; ++s) {
            float out = wide_forward(model, batch[s], a);
            float g_out;
            sum += wide_sample_loss(out, batch[s].target, t.loss, &g_out);
            // Dividing here makes the summed gradients those of the mean loss; the losses in `sum`
            // stay undivided until the return.
            wide_backward(model, batch[s], a, g_out / float(n), g,
                          reinterpret_cast<float(*)[WideOut]>(&t.g_acc[size_t(s) * 2 * WideOut]));
        }
        t.thread_losses[id] = sum;
    }

    // Must come before lr_t, which would divide by zero at step 0. With the default settings, step
    // 1 gives lr_t = 0.001 * 0.0316 / 0.1, about 0.000316, and a first weight change of about lr.
    ++t.step;
    const AdamSettings& a = t.adam;
    float lr_t = a.lr * std::sqrt(1.0f - std::pow(a.beta2, float(t.step))) / (1.0f - std::pow(a.beta1, float(t.step)));

    // 2. First-layer rows: each thread owns a range of features, gathers
    // their gradient rows in sample order and updates only them, so the
    // result does not depend on the number of threads. The virtual rows, in
    // every sample, are split apart from the real ones.
#pragma omp parallel num_threads(threads)
    {
        int id = omp_get_thread_num();
        // One thread's hi is the next one's lo, so the ranges have no gaps or overlaps and need no
        // locks. With 3072 features and 7 threads, the first two are [0, 438) and [438, 877).
        int lo = WideIn * id / threads, hi = WideIn * (id + 1) / threads;
        int virtual_lo = WideIn + WideFactors * id / threads, virtual_hi = WideIn + WideFactors * (id + 1) / threads;
        std::vector<int>& rows = t.thread_rows[id];
        rows.clear();
        for (int s = 0; s < n; ++s)
            for (int half = 0; half < 2; ++half) {
                const WideSample& sm = batch[s];
                const float* ga = &t.g_acc[(size_t(s) * 2 + half) * WideOut];
                for (int k = 0; k < sm.count[half]; ++k) {
                    int f = sm.features[half][k];
                    if ((f < lo || f >= hi) && (f < virtual_lo || f >= virtual_hi))
                        continue;
                    float* gr = &t.ft_grad[size_t(f) * WideOut];
                    // The first occurrence copies instead of adding, which spares clearing ft_grad
                    // between steps.
                    if (!t.touched[f]) {
                        t.touched[f] = 1;
                        rows.push_back(f);
                        std::memcpy(gr, ga, WideOut * sizeof(float));
                    } else
#pragma omp simd
                        for (int i = 0; i < WideOut; ++i)
                            gr[i] += ga[i];
                }
            }
        // Rows absent from the batch keep both weights and moments; their moments do not decay
        // meanwhile.
        for (int f : rows) {
            size_t base = size_t(f) * WideOut;
            float* w = &model.ft_w[base];
#pragma omp simd
            for (int i = 0; i < WideOut; ++i) {
                adam_update(w[i], t.ft_m[base + i], t.ft_v[base + i], t.ft_grad[base + i], a, lr_t);
                w[i] = std::clamp(w[i], -WideFirstLayerLimit, WideFirstLayerLimit);
            }
            // Resetting just the listed rows readies the flags for the next step without a pass
            // over all features.
            t.touched[f] = 0;
        }
    }

    // 3. Dense parameters: gradients summed in thread order, then Adam and the clamps.
    WideDense& d = model.dense;
    // WideDense holds nothing but floats, so it can be walked as one array; out_lo equals WideOut
    // because ft_b comes first.
    float* params = reinterpret_cast<float*>(&d);
    const int out_lo = int(&d.out_w[0][0] - params), out_hi = out_lo + WideBuckets * 2 * WideOut;
    for (int k = 0; k < WideDenseCount; ++k) {
        // Skipping the update leaves the moments alone too; a zero gradient would not do, as old
        // momentum would still move the weights.
        if (t.output_frozen && k >= out_lo && k < out_hi)
            continue;
        float g = 0.0f;
        for (int id = 0; id < threads; ++id)
            g += reinterpret_cast<const float*>(&t.thread_grads[id])[k];
        adam_update(params[k], t.dense_m[k], t.dense_v[k], g, a, lr_t);
    }
    for (float& b : d.ft_b)
        b = std::clamp(b, -WideFirstLayerLimit, WideFirstLayerLimit);
    for (auto& row : d.out_w)
        for (float& w : row)
            w = std::clamp(w, -2.0f, WideOutputWeightLimit);

    double total = 0.0;
    for (double l : t.thread_losses)
        total += l;
    return total / n;
}

// Passes no gradient pointer, so only the loss is computed. An empty set gives 0, and the parallel
// sum may differ in its last digits with the thread count.
double wide_mean_loss(const WideModel& model, const std::vector<WideSample>& samples, const LossSettings& loss,
                      int threads) {
    if (samples.empty())
        return 0.0;
    double total = 0.0;
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(static) reduction(+ : total)
    for (size_t s = 0; s < samples.size(); ++s) {
        WideActivations a;
        total += wide_sample_loss(wide_forward(model, samples[s], a), samples[s].target, loss, nullptr);
    }
    return total / double(samples.size());
}

}  // namespace orvane::tools
