// Network tools: training record format, trainer gradients and steps, first-layer limits, export and engine agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "eval/classical.h"
#include "nnue/features.h"
#include "tools/network/datagen/game_random.h"
#include "tools/network/datagen/record.h"
#include "tools/network/datagen/start_position.h"
#include "tools/network/datagen/store_io.h"
#include "tools/network/train/average.h"
#include "tools/network/train/export.h"
#include "tools/network/train/model.h"
#include "tools/network/train/play_on.h"
#include "tools/network/train/trainer.h"

using namespace orvane;
using namespace orvane::tools;

namespace {

const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 17 40",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R b KQ - 3 9",
};

// Positions of seeded random games with scores drawn from the material balance.
std::vector<Record> random_records(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Record> out;
    while (int(out.size()) < count) {
        board::StateHistory states(1);
        board::Position pos;
        pos.set_from_fen(Fens[0], false, &states.back(), nullptr);
        for (int ply = 0; ply < 60 && int(out.size()) < count; ++ply) {
            board::LegalMoveList legal(pos);
            if (legal.size() == 0)
                break;
            int balance = 0;
            for (PieceType pt = Pawn; pt <= Queen; ++pt)
                balance += (pos.count(make_piece(pos.side_to_move(), pt)) -
                            pos.count(make_piece(opponent(pos.side_to_move()), pt))) *
                           (pt == Pawn    ? 208
                            : pt == Queen ? 2500
                                          : 800);
            Record r = pack_position(pos, balance + int(rng() % 41) - 20, ply);
            r.result = int8_t(int(rng() % 3) - 1);
            out.push_back(r);
            states.emplace_back();
            pos.apply_move(legal.begin()[rng() % legal.size()].move, states.back());
        }
    }
    return out;
}

std::vector<Sample> samples_of(const std::vector<Record>& records, const LossSettings& loss) {
    std::vector<Sample> out;
    for (const Record& r : records)
        out.push_back(make_sample(r, loss));
    return out;
}

// A trainer with the loss settings and learning rate the step tests use.
void start_trainer(Trainer& t, Model& model, int threads, const LossSettings& loss) {
    init_trainer(t, model, threads);
    t.loss = loss;
    t.adam.lr = 2e-3f;
}

double total_loss(const Model& model, const std::vector<Sample>& samples, const LossSettings& loss) {
    double sum = 0;
    for (const Sample& s : samples) {
        Activations a;
        sum += sample_loss(forward(model, s, a), s.target, loss, nullptr);
    }
    return sum;
}

}  // namespace

TEST(TrainingRecord, PackedPositionsRoundTripThroughBytesFilesAndFen) {
    std::string path = testing::TempDir() + "records.bin";
    std::remove(path.c_str());
    std::vector<Record> written;
    for (const char* fen : Fens) {
        board::StateHistory states(1);
        board::Position pos;
        pos.set_from_fen(fen, false, &states.back(), nullptr);
        Record r = pack_position(pos, -1234, pos.game_ply());
        r.result = -1;
        EXPECT_EQ(record_fen(r), pos.to_fen()) << fen;
        EXPECT_EQ(record_side(r), pos.side_to_move());
        // The trainer's copy of the engine's scaling of the network value.
        int npm = pos.non_pawn_material(White) + pos.non_pawn_material(Black);
        int pawns = __builtin_popcountll(pos.type_pieces(Pawn));
        EXPECT_EQ(blend_factor(r), float(720 + (npm + 126 * pawns) / 32) / 1024.0f) << fen;

        // The record's features are the engine's, for both perspectives.
        for (Color p : {White, Black}) {
            int a[32], b[32];
            int na = record_features(r, p, a), nb = nnue::active_features(pos, p, b);
            ASSERT_EQ(na, nb);
            std::sort(a, a + na);
            std::sort(b, b + nb);
            EXPECT_TRUE(std::equal(a, a + na, b)) << fen;
        }
        uint8_t bytes[RecordSize];
        encode_record(r, bytes);
        Record back = decode_record(bytes);
        EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0) << fen;
        EXPECT_EQ(back.score, -1234);
        written.push_back(r);
    }
    // Appending twice concatenates; a torn record at the end is ignored.
    ASSERT_TRUE(append_records(path, written));
    ASSERT_TRUE(append_records(path, written));
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite("partial", 1, 7, f);
    std::fclose(f);
    std::vector<Record> read;
    ASSERT_TRUE(read_records(path, read));
    ASSERT_EQ(read.size(), 2 * written.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(std::memcmp(&read[i], &written[i % written.size()], sizeof(Record)), 0) << i;
    EXPECT_FALSE(read_records(path + ".missing", read));
    std::remove(path.c_str());

    // Mirroring left to right twice gives the position back, without castling and en passant.
    for (const Record& w : written) {
        Record m = mirror_files(w);
        EXPECT_EQ(record_piece(m, SqH1), record_piece(w, SqA1));
        EXPECT_EQ(record_piece(m, Square(SqA8)), record_piece(w, Square(SqH8)));
        Record back = mirror_files(m);
        EXPECT_EQ(back.occupied, w.occupied);
        EXPECT_EQ(std::memcmp(back.pieces, w.pieces, sizeof w.pieces), 0);
        EXPECT_EQ(back.flags, w.flags & 1);
        EXPECT_EQ(back.ep_square, 64);
    }

    // Results are stored from White's view and read from the side to move's.
    Record r = written[3];  // black to move
    r.result = 1;
    EXPECT_EQ(record_stm_result(r), 0.0f);
    r.result = 0;
    EXPECT_EQ(record_stm_result(r), 0.5f);
}

namespace {

std::vector<Record> numbered_records(int first, int count) {
    std::vector<Record> out;
    board::StateHistory states(1);
    board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    for (int i = 0; i < count; ++i)
        out.push_back(pack_position(pos, first + i, first + i));
    return out;
}

std::vector<int> record_scores(const std::string& path) {
    std::vector<Record> read;
    read_records(path, read);
    std::vector<int> scores;
    for (const Record& r : read)
        scores.push_back(r.score);
    return scores;
}

void write_text(const std::string& path, const std::string& text, const char* mode = "w") {
    FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

// A merge of worker parts killed at any point is finished by the next one:
// every record lands once, in worker order, and torn records are cut off.
TEST(StoreFiles, MergesOfWorkerPartsSurviveInterruptions) {
    const std::string out = testing::TempDir() + "merge.bin";
    auto clean = [&] {
        for (const char* suffix : {"", ".merge", ".merge.tmp", ".part0", ".part1", ".part2"})
            std::remove((out + suffix).c_str());
    };
    std::vector<int> expected;
    for (int i = 0; i < 30; ++i)
        expected.push_back(i);
    auto setup = [&] {
        clean();
        ASSERT_TRUE(append_whole(out, numbered_records(0, 10)));
        ASSERT_TRUE(append_whole(out + ".part0", numbered_records(10, 10)));
        ASSERT_TRUE(append_whole(out + ".part2", numbered_records(20, 10)));
    };

    // Parts with a torn record at the end (a worker killed inside a write).
    setup();
    write_text(out + ".part0", "torn", "ab");
    EXPECT_EQ(count_parts(out), 3);
    EXPECT_EQ(merge_parts(out, count_parts(out)), 20);
    EXPECT_EQ(record_scores(out), expected);
    EXPECT_EQ(count_parts(out), 0);
    EXPECT_EQ(file_size(out + ".merge"), -1);

    // Killed inside the append of part 0: the journal names it, the output
    // holds part of it; the next merge cuts that off and appends it whole.
    setup();
    write_text(out + ".merge", "0 320\n");
    {
        std::vector<Record> half = numbered_records(10, 4);
        ASSERT_TRUE(append_whole(out, half));
        write_text(out, "torn", "ab");
    }
    EXPECT_EQ(merge_parts(out, count_parts(out)), 20);
    EXPECT_EQ(record_scores(out), expected);

    // Killed after part 0 was appended and removed, before the journal was:
    // nothing is appended twice.
    setup();
    ASSERT_TRUE(append_whole(out, numbered_records(10, 10)));
    std::remove((out + ".part0").c_str());
    write_text(out + ".merge", "0 320\n");
    EXPECT_EQ(merge_parts(out, count_parts(out)), 10);
    EXPECT_EQ(record_scores(out), expected);

    // A torn output without parts is cut back to whole records.
    clean();
    ASSERT_TRUE(append_whole(out, numbered_records(0, 3)));
    write_text(out, "xy", "ab");
    EXPECT_EQ(cut_partial_tail(out), 2);
    EXPECT_EQ(file_size(out), int64_t(3 * RecordSize));
    EXPECT_EQ(cut_partial_tail(out + ".missing"), 0);
    clean();
}

// Workers of one run, and runs of different seeds, must not draw the same
// numbers: with deterministic searches, a shared stretch of numbers replays a
// game, and the copies would fill the data and leak into the held-out games.
TEST(SelfPlayRandom, WorkerStreamsShareNoNumbers) {
    std::set<uint64_t> seen;
    size_t drawn = 0;
    for (uint64_t seed : {1ULL, 2ULL, 91ULL})
        for (int worker = 0; worker < 32; ++worker) {
            uint64_t state = worker_rng_state(seed, worker);
            for (int i = 0; i < 2000; ++i, ++drawn)
                seen.insert(splitmix(state));
        }
    EXPECT_EQ(seen.size(), drawn);
}

// Chess960 starts: every arrangement is reached, each is a legal start that
// keeps all four castling rights, and the mix gives the shares asked for.
TEST(SelfPlayStart, Chess960BackRanksAreLegalAndAllReached) {
    uint64_t rng = 7;
    std::set<std::string> ranks;
    for (int i = 0; i < 30000; ++i) {
        std::string rank = chess960_back_rank(rng);
        std::string sorted = rank;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, "BBKNNQRR") << rank;
        size_t b1 = rank.find('B'), b2 = rank.rfind('B'), k = rank.find('K');
        ASSERT_NE(b1 % 2, b2 % 2) << rank;
        ASSERT_TRUE(rank.find('R') < k && k < rank.rfind('R')) << rank;
        ranks.insert(rank);
    }
    EXPECT_EQ(ranks.size(), 960u);

    int n = 0;
    for (auto it = ranks.begin(); it != ranks.end(); ++it, ++n) {
        if (n % 37 != 0)
            continue;
        std::string fen = chess960_fen(*it, *std::next(ranks.begin(), (n * 7) % 960));
        std::string reason;
        ASSERT_TRUE(board::fen_is_playable(fen, true, &reason)) << fen << ": " << reason;
        board::StateHistory states(1);
        board::Position pos;
        pos.set_from_fen(fen, true, &states.back(), nullptr);
        EXPECT_EQ(pos.castling_rights(), 15) << fen;
        EXPECT_EQ(pos.to_fen(), fen);
        // Records leave the rights out, so their FEN reads back as standard chess.
        EXPECT_TRUE(board::fen_is_playable(record_fen(pack_position(pos, 0, 0)), false, &reason))
            << fen << ": " << reason;
    }
}

TEST(SelfPlayStart, MixGivesItsSharesAndLeavesStandardRunsAlone) {
    uint64_t rng = 11, before = rng;
    EXPECT_EQ(draw_start_position(StartMix{}, rng).fen, board::StartFen);
    EXPECT_EQ(rng, before);

    int standard = 0, shared = 0, own = 0;
    for (int i = 0; i < 4000; ++i) {
        StartPosition start = draw_start_position(StartMix{30, 20}, rng);
        if (!start.chess960) {
            ++standard;
            EXPECT_EQ(start.fen, board::StartFen);
            continue;
        }
        std::string black = start.fen.substr(0, 8), white = start.fen.substr(start.fen.rfind('/') + 1, 8);
        std::transform(black.begin(), black.end(), black.begin(), ::toupper);
        (black == white ? shared : own) += 1;
    }
    // Double starts share a rank by chance once in 960.
    EXPECT_NEAR(standard, 2000, 150);
    EXPECT_NEAR(shared, 1200, 120);
    EXPECT_NEAR(own, 800, 100);
}

TEST(Trainer, GradientsMatchFiniteDifferences) {
    Model model;
    init_model(model, 7);
    LossSettings loss;
    loss.scale = 100;  // a steep sigmoid gives gradients well above rounding noise
    std::vector<Sample> samples;
    for (const Record& r : random_records(4, 3))
        samples.push_back(make_sample(r, loss));

    // Analytic gradients of the summed loss.
    DenseParams grads;
    std::memset(&grads, 0, sizeof grads);
    std::vector<float> ft_grad(model.ft_w.size(), 0.0f);
    for (const Sample& s : samples) {
        Activations a;
        float g_out;
        sample_loss(forward(model, s, a), s.target, loss, &g_out);
        float g_acc[2][FtOut];
        backward(model, s, a, g_out, grads, g_acc);
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < s.count[half]; ++k)
                for (int i = 0; i < FtOut; ++i)
                    ft_grad[size_t(s.features[half][k]) * FtOut + i] += g_acc[half][i];
    }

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
    auto expect_close = [](double analytic, double num, const char* what, int index) {
        EXPECT_NEAR(analytic, num, 2e-4 + 0.03 * std::abs(num)) << what << " " << index;
    };

    float* dense = reinterpret_cast<float*>(&model.dense);
    const float* dense_grad = reinterpret_cast<const float*>(&grads);
    // Parameters from every block: first-layer biases, both hidden layers, the output.
    int checked_nonzero = 0;
    for (int k = 0; k < DenseCount; k += 97) {
        double num = numeric(dense[k]);
        expect_close(dense_grad[k], num, "dense", k);
        checked_nonzero += std::abs(num) > 1e-4;
    }
    for (int k = DenseCount - L2Out - 1; k < DenseCount; ++k)
        expect_close(dense_grad[k], numeric(dense[k]), "output", k);
    // First-layer weights of active features only: the others have no gradient.
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < samples[0].count[half]; k += 5) {
            size_t row = size_t(samples[0].features[half][k]) * FtOut;
            for (int i = 0; i < FtOut; i += 37) {
                double num = numeric(model.ft_w[row + i]);
                expect_close(ft_grad[row + i], num, "first layer", int(row + i));
                checked_nonzero += std::abs(num) > 1e-4;
            }
        }
    EXPECT_GT(checked_nonzero, 20);
}

TEST(Trainer, StepsLowerTheLossOfAFixedBatchAndKeepHiddenWeightsInRange) {
    Model model;
    init_model(model, 11);
    LossSettings loss;
    std::vector<Sample> batch = samples_of(random_records(256, 5), loss);
    Trainer trainer;
    start_trainer(trainer, model, 3, loss);
    double before = mean_loss(model, batch, loss, 3);
    double first = train_step(trainer, batch);
    EXPECT_NEAR(first, before, 1e-6);
    for (int i = 0; i < 40; ++i)
        train_step(trainer, batch);
    double after = mean_loss(model, batch, loss, 3);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    for (int j = 0; j < L1In; ++j)
        for (int i = 0; i < L1Out; ++i)
            ASSERT_LE(std::abs(model.dense.l1_w[j][i]), HiddenWeightLimit);

    // The same steps on another thread count give the same model up to summation order.
    Model again;
    init_model(again, 11);
    Trainer other;
    start_trainer(other, again, 1, loss);
    for (int i = 0; i < 41; ++i)
        train_step(other, batch);
    EXPECT_NEAR(mean_loss(again, batch, loss, 1), after, 0.02 * after);
}

TEST(Trainer, FrozenLayersStayOnTheGridWhileTheRestKeepsLearning) {
    Model model;
    init_model(model, 17);
    LossSettings loss;
    std::vector<Sample> batch = samples_of(random_records(256, 9), loss);
    Trainer trainer;
    start_trainer(trainer, model, 2, loss);
    for (int i = 0; i < 10; ++i)
        train_step(trainer, batch);

    freeze_layers(trainer, FrozenHidden1 | FrozenOutput);
    const DenseParams frozen = model.dense;
    for (int j = 0; j < L1In; ++j)
        for (int i = 0; i < L1Out; ++i)
            ASSERT_EQ(frozen.l1_w[j][i], snap_weight(frozen.l1_w[j][i]));
    double before = mean_loss(model, batch, loss, 2);
    for (int i = 0; i < 30; ++i)
        train_step(trainer, batch);
    EXPECT_LT(mean_loss(model, batch, loss, 2), before);
    EXPECT_EQ(std::memcmp(model.dense.l1_w, frozen.l1_w, sizeof frozen.l1_w), 0);
    EXPECT_EQ(std::memcmp(model.dense.out_w, frozen.out_w, sizeof frozen.out_w), 0);
    EXPECT_NE(std::memcmp(model.dense.l2_w, frozen.l2_w, sizeof frozen.l2_w), 0);
    EXPECT_NE(std::memcmp(model.dense.l1_b, frozen.l1_b, sizeof frozen.l1_b), 0);
}

TEST(Export, FirstLayerLimitsAndQuantisedNetworkMatchesTheFloatModel) {
    Model model;
    init_model(model, 13);
    // One neuron whose 32 largest weights would overflow int16, one the other way.
    for (int f = 100; f < 140; ++f) {
        model.ft_w[size_t(f) * FtOut + 3] = 20.0f;
        model.ft_w[size_t(f) * FtOut + 9] = -20.0f;
    }
    EXPECT_EQ(limit_first_layer(model), 2);
    EXPECT_EQ(limit_first_layer(model), 0);
    std::vector<float> column;
    for (int f = 0; f < FtIn; ++f)
        column.push_back(model.ft_w[size_t(f) * FtOut + 3]);
    std::sort(column.rbegin(), column.rend());
    float top = model.dense.ft_b[3];
    for (int k = 0; k < 32; ++k)
        top += column[k];
    EXPECT_LE(top, FirstLayerLimit);
    EXPECT_GT(top, FirstLayerLimit - 1.0f);
    for (int f = 100; f < 140; ++f)
        model.ft_w[size_t(f) * FtOut + 3] = model.ft_w[size_t(f) * FtOut + 9] = 0.01f;

    // A little training so that the output is not near zero everywhere.
    LossSettings loss;
    std::vector<Record> records = random_records(600, 17);
    std::vector<Sample> batch;
    for (size_t i = 0; i < 300; ++i)
        batch.push_back(make_sample(records[i], loss));
    Trainer trainer;
    init_trainer(trainer, model, 2);
    for (int i = 0; i < 20; ++i)
        train_step(trainer, batch);

    auto first = std::make_unique<nnue::FirstLayer>();
    auto hidden = std::make_unique<nnue::HiddenLayers>();
    EXPECT_EQ(quantise(model, *first, *hidden), 0);
    for (auto& row : hidden->weights1)
        for (int8_t w : row)
            ASSERT_NE(w, -128);

    std::string path = testing::TempDir() + "exported.nnue";
    ASSERT_TRUE(export_network(model, path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 21022697L);
    std::fclose(f);

    std::vector<Record> held_out(records.begin() + 300, records.end());
    Agreement agreement = check_agreement(model, path, held_out);
    ASSERT_TRUE(agreement.loaded);
    EXPECT_EQ(agreement.positions, 300);
    double spread = 0;
    for (const Record& r : held_out)
        spread = std::max(spread, std::abs(double(model_value(model, r))) * 100 / 208);
    EXPECT_GT(spread, 20.0);  // the comparison is not between two zeros
    // Against the model on the integer grid only the activations' rounding remains.
    Model snapped = model;
    snap_to_grid(snapped);
    Agreement exact = check_agreement(snapped, path, held_out);
    EXPECT_LT(exact.mean_cp, 1.5);
    EXPECT_LT(exact.max_cp, 6.0);
    // The unrounded model is further off, by the weights' rounding.
    EXPECT_LT(agreement.mean_cp, 20.0);

    // Read back, the file gives the model on the grid: the same values, and
    // exported again, the same bytes.
    Model imported;
    ASSERT_TRUE(import_network(imported, path));
    for (const Record& r : held_out)
        ASSERT_NEAR(model_value(imported, r), model_value(snapped, r), 0.05f);
    std::string again = testing::TempDir() + "exported-again.nnue";
    ASSERT_TRUE(export_network(imported, again));
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(bytes(path) == bytes(again));
    EXPECT_FALSE(import_network(imported, testing::TempDir() + "no-such-network.nnue"));
    // A network of the wide format loads in the engine but is no HalfKP model.
    const std::string wide = testing::TempDir() + "wide-not-halfkp.nnue";
    ASSERT_EQ(std::system((std::string(ORVANE_WRITE_NETWORK) + " " + wide + " 3 wide").c_str()), 0);
    EXPECT_FALSE(import_network(imported, wide));
    std::remove(wide.c_str());
    std::remove(again.c_str());
    std::remove(path.c_str());
}

TEST(AverageModels, MeanOfNetworksParameterByParameter) {
    Model a, b, mean;
    init_model(a, 11);
    init_model(b, 12);
    auto dense = [](const Model& m) { return reinterpret_cast<const float*>(&m.dense); };

    // A network averaged with itself, or given all the weight, comes back exactly.
    ASSERT_TRUE(average_models({a, a, a}, {1, 1, 1}, mean));
    EXPECT_TRUE(mean.ft_w == a.ft_w);
    EXPECT_EQ(std::memcmp(&mean.dense, &a.dense, sizeof a.dense), 0);
    ASSERT_TRUE(average_models({a, b}, {2, 0}, mean));
    EXPECT_TRUE(mean.ft_w == a.ft_w);

    // Weights are normalised: 1:3 puts every parameter a quarter of the way from b to a.
    ASSERT_TRUE(average_models({a, b}, {1, 3}, mean));
    for (size_t i : {size_t(0), size_t(12345), a.ft_w.size() - 1})
        EXPECT_NEAR(mean.ft_w[i], 0.25f * a.ft_w[i] + 0.75f * b.ft_w[i], 1e-6f);
    for (int i : {0, DenseCount / 2, DenseCount - 1})
        EXPECT_NEAR(dense(mean)[i], 0.25f * dense(a)[i] + 0.75f * dense(b)[i], 1e-6f);

    EXPECT_FALSE(average_models({}, {}, mean));
    EXPECT_FALSE(average_models({a, b}, {0, 0}, mean));
    EXPECT_FALSE(average_models({a, b}, {1}, mean));
    Model small = b;
    small.ft_w.resize(10);
    EXPECT_FALSE(average_models({a, small}, {1, 1}, mean));
}

// Same pieces, side to move and castling rights.
bool same_position(const Record& a, const Record& b) {
    return a.occupied == b.occupied && std::memcmp(a.pieces, b.pieces, sizeof a.pieces) == 0 && a.flags == b.flags;
}

// Every played-on record is a position one or two legal moves after its
// record, not in check, scored with the classical evaluation, with the game
// result kept.
TEST(PlayOn, RecordsMoveOnByLegalMovesAndTakeTheClassicalValue) {
    auto playout = std::make_unique<Playout>();
    auto worker = std::make_unique<search::WorkerData>();
    int moved = 0;
    uint64_t random = 1;
    for (const Record& r : random_records(60, 21)) {
        random = random * 6364136223846793005ULL + 1442695040888963407ULL;
        Record out = play_on(r, 2, random, *playout);
        if (same_position(out, r))
            continue;
        ++moved;
        EXPECT_EQ(out.result, r.result);

        board::StateHistory states(3);
        board::Position pos;
        pos.set_from_fen(record_fen(r), false, &states[0], worker.get());
        bool reached = false;
        for (const auto& a : board::LegalMoveList(pos)) {
            pos.apply_move(a.move, states[1]);
            reached |= same_position(pack_position(pos, 0, 0), out);
            for (const auto& b : board::LegalMoveList(pos)) {
                pos.apply_move(b.move, states[2]);
                reached |= same_position(pack_position(pos, 0, 0), out);
                pos.retract_move(b.move);
            }
            pos.retract_move(a.move);
        }
        EXPECT_TRUE(reached) << record_fen(r) << " -> " << record_fen(out);

        board::PositionState state;
        board::Position after;
        after.set_from_fen(record_fen(out), false, &state, worker.get());
        EXPECT_FALSE(after.in_check()) << record_fen(out);
        EXPECT_EQ(out.score, eval::classical_value(after)) << record_fen(out);
    }
    EXPECT_GT(moved, 50);
}

// Scoring by quiescence: a quiet position keeps its classical value, a hanging
// queen counts as taken, a losing capture is not tried, and a mated side to
// move gets the mate score.
TEST(PlayOn, QuiescenceValueResolvesCaptures) {
    auto worker = std::make_unique<search::WorkerData>();
    struct Case {
        const char* fen;
        int min_gain;  // least value above the classical evaluation; 0: exactly it
        bool mated;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, false},
        {"rnb1kbnr/pppp1ppp/8/3q4/8/2N5/PPPP1PPP/R1BQKBNR w KQkq - 0 1", 1500, false},
        {"4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", 0, false},
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 0, true},
    };
    for (const Case& c : cases) {
        board::PositionState root;
        board::PositionState states[QuiescencePlies + 1];
        board::Position pos;
        pos.set_from_fen(c.fen, false, &root, worker.get());
        Value classical = eval::classical_value(pos);
        Value v = quiescence_value(pos, -MateValue, MateValue, 0, states);
        if (c.mated)
            EXPECT_EQ(v, -MateValue) << c.fen;
        else if (c.min_gain == 0)
            EXPECT_EQ(v, classical) << c.fen;
        else
            EXPECT_GE(v, classical + c.min_gain) << c.fen;
        EXPECT_EQ(pos.to_fen(), c.fen);  // every capture tried was taken back
    }
}
