// Training of the wide network: the record's features are the engine's, gradients, steps, and the export's agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "nnue/network.h"
#include "nnue/wide_features.h"
#include "support/network_files.h"
#include "tools/network/datagen/record.h"
#include "tools/network/train/wide_export.h"
#include "tools/network/train/wide_model.h"
#include "tools/network/train/wide_trainer.h"

using namespace orvane;
using namespace orvane::tools;

namespace {

// Positions of seeded random games, with castling and Chess960-free starts,
// scored by the material balance.
std::vector<Record> random_records(int count, uint32_t seed) {
    // Games cycle through these by game number. The last start has Black to move, no castling
    // rights, and the kings on opposite edge files.
    const char* const starts[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 17 40",
    };
    // The sequence of mt19937 is fixed by the C++ standard, so a seed names the same draws on
    // every platform.
    std::mt19937 rng(seed);
    std::vector<Record> out;
    // A game ends after 80 plies, when no legal move is left, or when count is reached, so the
    // last game may be cut short.
    for (int game = 0; int(out.size()) < count; ++game) {
        board::StateHistory states(1);
        board::Position pos;
        pos.set_from_fen(starts[game % 3], false, &states.back(), nullptr);
        for (int ply = 0; ply < 80 && int(out.size()) < count; ++ply) {
            board::LegalMoveList legal(pos);
            if (legal.size() == 0)
                break;
            // Material is seen from the side to move. A side one pawn and one knight up gets 208 +
            // 800 = 1008, and the noise below, -20 to 20, makes that 988 to 1028.
            int balance = 0;
            for (PieceType pt = Pawn; pt <= Queen; ++pt)
                balance += (pos.count(make_piece(pos.side_to_move(), pt)) -
                            pos.count(make_piece(opponent(pos.side_to_move()), pt))) *
                           (pt == Pawn    ? 208
                            : pt == Queen ? 2500
                                          : 800);
            Record r = pack_position(pos, balance + int(rng() % 41) - 20, ply);
            // The result is -1, 0 or 1, drawn independently of the material.
            r.result = int8_t(int(rng() % 3) - 1);
            out.push_back(r);
            // Each move writes its state into a slot of its own, so the slot must be added before
            // the move is applied.
            states.emplace_back();
            pos.apply_move(legal.begin()[rng() % legal.size()].move, states.back());
        }
    }
    return out;
}

double total_loss(const WideModel& model, const std::vector<WideSample>& samples, const LossSettings& loss) {
    // The finite differences subtract two nearly equal totals, so the sum is kept in double to
    // limit accumulated rounding.
    double sum = 0;
    for (const WideSample& s : samples) {
        WideActivations a;
        sum += wide_sample_loss(wide_forward(model, s, a), s.target, loss, nullptr);
    }
    return sum;
}

std::string file_bytes(const std::string& path) {
    // Binary mode prevents newline translation, which would alter the bytes on some platforms. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WideTraining, RecordFeaturesAreTheEnginesForBothPerspectives) {
    int mirrored = 0;
    for (const Record& r : random_records(400, 5)) {
        board::PositionState st;
        board::Position pos;
        pos.set_from_fen(record_fen(r), false, &st, nullptr);
        for (Color p : {White, Black}) {
            int a[64], b[64];
            int na = wide_record_features(r, p, a), nb = nnue::wide_active_features(pos, p, b);
            ASSERT_EQ(na, nb);
            // The two lists may hold the same features in different orders, so both are sorted.
            // Their lengths were asserted equal first, because std::equal reads na entries from b.
            std::sort(a, a + na);
            std::sort(b, b + nb);
            ASSERT_TRUE(std::equal(a, a + na, b)) << record_fen(r);
            mirrored += nnue::wide_king_slot(p, pos.king_square(p)) & 1;
        }
    }
    EXPECT_GT(mirrored, 50);  // kings on both halves of the board
}

TEST(WideTraining, GradientsMatchFiniteDifferences) {
    WideModel model;
    init_wide_model(model, 7);
    // Larger output weights and virtual rows in use, so that every part has a gradient.
    for (auto& row : model.dense.out_w)
        for (float& w : row)
            w *= 10.0f;
    LossSettings loss;
    loss.scale = 100;
    std::vector<WideSample> samples;
    for (const Record& r : random_records(4, 3))
        samples.push_back(make_wide_sample(r, loss, true));

    WideDense grads;
    // The backward passes of all samples add into this one structure, so it has to start at zero.
    std::memset(&grads, 0, sizeof grads);
    std::vector<float> ft_grad(model.ft_w.size(), 0.0f);
    for (const WideSample& s : samples) {
        WideActivations a;
        float g_out;
        wide_sample_loss(wide_forward(model, s, a), s.target, loss, &g_out);
        // An active feature adds its row to the accumulator with factor one, so the gradient of
        // that row is the accumulator's own gradient. A feature active in three samples collects
        // three such terms.
        float g_acc[2][WideOut];
        wide_backward(model, s, a, g_out, grads, g_acc);
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < s.count[half]; ++k)
                for (int i = 0; i < WideOut; ++i)
                    ft_grad[size_t(s.features[half][k]) * WideOut + i] += g_acc[half][i];
    }
    // Central difference: the loss is measured on both sides of the parameter, which leaves an
    // error of order eps squared. The saved value is written back, since undoing the steps by
    // arithmetic could leave a rounding error in the model.
    auto numeric = [&](float& p) {
        const float eps = 1e-3f;
        float saved = p;
        p = saved + eps;
        double up = total_loss(model, samples, loss);
        p = saved - eps;
        double down = total_loss(model, samples, loss);
        p = saved;
        return (up - down) / (2 * eps);
    };
    int checked_nonzero = 0;
    auto check = [&](float& p, float analytic, const char* what) {
        double num = numeric(p);
        // The fixed part covers gradients near zero, the relative part larger ones: a numeric
        // gradient of 0.01 allows 0.0002 + 0.0003 = 0.0005.
        EXPECT_NEAR(analytic, num, 2e-4 + 0.03 * std::abs(num)) << what;
        // Zero agrees with zero trivially, so clearly nonzero gradients are counted and a minimum
        // is required at the end.
        checked_nonzero += std::abs(num) > 1e-4;
    };
    // Both structures are read as flat float arrays of the same type, so one index names a
    // parameter and its gradient. This relies on WideDense holding nothing but floats.
    float* dense = reinterpret_cast<float*>(&model.dense);
    const float* dense_grad = reinterpret_cast<const float*>(&grads);
    // Each check runs the whole loss twice, so only every 53rd parameter is tried.
    for (int k = 0; k < WideDenseCount; k += 53)
        check(dense[k], dense_grad[k], "dense");
    for (int b = 0; b < WideBuckets; ++b)
        check(model.dense.out_b[b], grads.out_b[b], "output bias");
    // Real and virtual rows of the first sample's features.
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < samples[0].count[half]; k += 3) {
            // Other samples may share these rows; that is fine, as both the analytic and the
            // numeric side sum over all four samples.
            size_t row = size_t(samples[0].features[half][k]) * WideOut;
            for (int i = 0; i < WideOut; i += 61)
                check(model.ft_w[row + i], ft_grad[row + i], "first layer");
        }
    EXPECT_GT(checked_nonzero, 40);
}

// Steps lower the loss; the exported file is the engine's (it loads, and
// its values follow the float model up to the rounding), reads back to the
// model on the grid and exports again to the same bytes.
TEST(WideExport, TrainedModelExportsToTheEnginesFileAndReadsBack) {
    WideModel model;
    init_wide_model(model, 3);
    LossSettings loss;
    // The first 400 records are trained on, the other 400 are kept for comparing the engine with
    // the model.
    std::vector<Record> records = random_records(800, 17);
    std::vector<WideSample> batch;
    for (size_t i = 0; i < 400; ++i)
        batch.push_back(make_wide_sample(records[i], loss, true));
    WideTrainer trainer;
    init_wide_trainer(trainer, model, 2);
    trainer.loss = loss;
    trainer.adam.lr = 2e-3f;
    double first = wide_train_step(trainer, batch), last = first;
    for (int i = 0; i < 30; ++i)
        last = wide_train_step(trainer, batch);
    EXPECT_LT(last, 0.8 * first);
    freeze_wide_output(trainer);
    // Copied after the freeze call, so the comparison shows only what the next training step
    // changes.
    const WideDense frozen = model.dense;
    wide_train_step(trainer, batch);
    EXPECT_EQ(std::memcmp(frozen.out_w, model.dense.out_w, sizeof frozen.out_w), 0);

    std::string path = testing::TempDir() + "wide-exported.nnue";
    ASSERT_TRUE(export_wide_network(model, path));
    std::vector<Record> held_out(records.begin() + 400, records.end());
    Agreement agreement = check_wide_agreement(model, path, held_out);
    ASSERT_TRUE(agreement.loaded);
    ASSERT_NE(nnue::wide_network, nullptr);
    // Values are scaled so that 208, the pawn value used in the scores, becomes 100. The bound of
    // 20 therefore needs some value above 41.6, which rules out a comparison of near-zero outputs.
    double spread = 0;
    for (const Record& r : held_out)
        spread = std::max(spread, std::abs(double(wide_model_value(model, r))) * 100 / 208);
    EXPECT_GT(spread, 20.0);
    // Rounding is done on a copy, so the differences due to weight rounding and those left on the
    // grid can be bounded separately, the latter more tightly.
    WideModel snapped = model;
    snap_wide_to_grid(snapped);
    Agreement exact = check_wide_agreement(snapped, path, held_out);
    EXPECT_LT(exact.mean_cp, 1.0);
    EXPECT_LT(exact.max_cp, 3.0);
    EXPECT_LT(agreement.mean_cp, 10.0);

    WideModel imported;
    ASSERT_TRUE(import_wide_network(imported, path));
    // The reference is the snapped model, because the file holds rounded weights and cannot return
    // the trained ones.
    for (const Record& r : held_out)
        ASSERT_NEAR(wide_model_value(imported, r), wide_model_value(snapped, r), 0.05f);
    std::string again = testing::TempDir() + "wide-exported-again.nnue";
    ASSERT_TRUE(export_wide_network(imported, again));
    // Equal bytes show that importing loses nothing the file stores and that weights already on
    // the grid do not move when rounded again.
    EXPECT_TRUE(file_bytes(path) == file_bytes(again));
    // A HalfKP file loads in the engine but is no wide model.
    EXPECT_FALSE(import_wide_network(imported, test::HalfKPNetworkFile));
    std::remove(again.c_str());
    std::remove(path.c_str());
}
