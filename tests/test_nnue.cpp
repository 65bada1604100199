// Network file loading, inference paths, incremental accumulator and the evaluation blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "nnue/evaluate.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "search/worker_data.h"
#include "support/network_files.h"
#include "support/uci_driver.h"

using namespace orvane;
using namespace orvane::nnue;

namespace {

std::string embedded_bytes() {
    return std::string(reinterpret_cast<const char*>(embedded_network_data()), embedded_network_size());
}

bool load_bytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return load_network("test.nnue", in);
}

void load_default() {
    init_network(true, DefaultNetworkName, "");
    ASSERT_EQ(loaded_network_name(), DefaultNetworkName);
}

// The HalfKP network of the repository, for the tests of the HalfKP code.
void load_halfkp() {
    init_network(true, test::HalfKPNetworkFile, "");
    ASSERT_EQ(loaded_network_name(), test::HalfKPNetworkFile);
    ASSERT_NE(first_layer, nullptr);
    ASSERT_EQ(wide_network, nullptr);
}

// The evaluation tests run on both: the built-in network and the HalfKP one.
const struct {
    const char* what;
    void (*load)();
} Networks[] = {{"the built-in network", load_default}, {"the HalfKP network", load_halfkp}};

// A game from the start position along seeded random legal moves; records
// are kept in place so that the position's chain stays valid.
struct RandomGame {
    std::vector<board::PositionState> states;
    std::vector<Move> moves;
    board::PositionState root;
    board::Position pos;

    explicit RandomGame(search::WorkerData* owner = nullptr) {
        states.reserve(512);
        pos.set_from_fen(board::StartFen, false, &root, owner);
    }
    // Plays a random legal move; false when the game has ended.
    bool step(std::mt19937& rng) {
        board::LegalMoveList legal(pos);
        if (legal.size() == 0)
            return false;
        Move m = legal.begin()[rng() % legal.size()].move;
        states.emplace_back();
        pos.apply_move(m, states.back());
        moves.push_back(m);
        return true;
    }
    void take_back() {
        pos.retract_move(moves.back());
        moves.pop_back();
        states.pop_back();
    }
};

// The record's accumulator after ensure_accumulator equals the biases plus
// the rows of the active features, summed here without any store or vector code.
void expect_refreshed(const board::Position& pos) {
    ensure_accumulator(pos);
    for (Color p : {White, Black}) {
        int features[32];
        int n = active_features(pos, p, features);
        int16_t fresh[HalfDimensions];
        for (int i = 0; i < HalfDimensions; ++i) {
            uint16_t sum = uint16_t(first_layer->biases[i]);
            for (int k = 0; k < n; ++k)
                sum = uint16_t(sum + uint16_t(first_layer->weights[size_t(features[k]) * HalfDimensions + i]));
            fresh[i] = int16_t(sum);
        }
        ASSERT_EQ(0, std::memcmp(fresh, pos.state->accumulator.values[p], sizeof(fresh))) << pos.to_fen();
    }
}

}  // namespace

// The program carries the repository's network file whole, not a byte more or less.
TEST(NetworkFile, BuiltInNetworkIsTheRepositoryFileAndLoads) {
    const std::string file = test::file_bytes(test::BuiltInNetworkFile);
    if (!file.empty()) {
        EXPECT_TRUE(embedded_bytes() == file);
    }
    load_default();
}

TEST(NetworkFile, HalfKPFileHasItsFixedSizeAndLoads) {
    EXPECT_EQ(test::file_bytes(test::HalfKPNetworkFile).size(), 21022697u);
    load_halfkp();
    load_default();
}

TEST(NetworkFile, DamagedFilesAreRejected) {
    std::string good = test::file_bytes(test::HalfKPNetworkFile);
    ASSERT_TRUE(load_bytes(good));

    std::string extra = good + '\0';
    std::string truncated = good.substr(0, good.size() - 1);
    std::string wrong_version = good;
    wrong_version[0] ^= 1;
    std::string wrong_hash = good;
    wrong_hash[4] ^= 1;
    std::string wrong_layer_hash = good;
    wrong_layer_hash[12 + 177] ^= 1;
    std::string huge_description = good;
    huge_description[8] = char(0xFF), huge_description[9] = char(0xFF), huge_description[10] = char(0xFF),
    huge_description[11] = char(0x7F);

    std::string nothing;
    const std::vector<int16_t> biases(first_layer->biases, first_layer->biases + HalfDimensions);
    const uint32_t generation = network_generation;
    for (const std::string* bytes :
         {&extra, &truncated, &wrong_version, &wrong_hash, &wrong_layer_hash, &huge_description, &nothing}) {
        EXPECT_FALSE(load_bytes(*bytes));
        // The network in force is untouched.
        EXPECT_EQ(loaded_network_name(), "test.nnue");
        EXPECT_EQ(std::vector<int16_t>(first_layer->biases, first_layer->biases + HalfDimensions), biases);
        EXPECT_EQ(network_generation, generation);
    }
    load_default();
}

TEST(NetworkFile, FullPathAndLaunchDirectoryAreTried) {
    std::string path = testing::TempDir() + "orvane_copy.nnue";
    {
        std::ofstream out(path, std::ios::binary);
        out << embedded_bytes();
    }
    init_network(true, path, "/nonexistent/");
    EXPECT_EQ(loaded_network_name(), path);

    std::string dir = testing::TempDir();
    init_network(true, "orvane_copy.nnue", dir);
    EXPECT_EQ(loaded_network_name(), "orvane_copy.nnue");

    init_network(true, "missing_network.nnue", dir);
    EXPECT_NE(loaded_network_name(), "missing_network.nnue");
    std::remove(path.c_str());
    load_default();
}

TEST(Inference, VectorAndScalarPathsAgreeOnRandomParameters) {
    load_halfkp();
    HiddenLayers saved = *hidden_layers;
    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        // Every form of the vector code the processor has: SSE2, AVX2, VNNI.
        allow_wide_vectors(round % 3 >= 1, round % 3 == 2);
        for (int i = 0; i < HiddenSize; ++i) {
            hidden_layers->biases1[i] = int32_t(rng() % 20001) - 10000;
            hidden_layers->biases2[i] = int32_t(rng() % 20001) - 10000;
            for (int j = 0; j < TransformedSize; ++j)
                hidden_layers->weights1[i][j] = int8_t(rng());
            for (int j = 0; j < HiddenSize; ++j)
                hidden_layers->weights2[i][j] = int8_t(rng());
            hidden_layers->output_weights[i] = int8_t(rng());
        }
        hidden_layers->output_bias = int32_t(rng() % 200001) - 100000;
        widen_hidden_weights(*hidden_layers);
        alignas(64) int16_t us[HalfDimensions], them[HalfDimensions];
        for (int i = 0; i < HalfDimensions; ++i) {
            us[i] = int16_t(int(rng() % 400) - 150);
            them[i] = int16_t(rng());
        }
        EXPECT_EQ(propagate(us, them), propagate_scalar(us, them));
    }
    allow_wide_vectors(true, true);
    *hidden_layers = saved;
    load_default();
}

// Weights within ±32 let the AVX2 code add four groups' products in int16
// before widening; at the extremes (inputs 127, pair sums of 64) the totals
// must still be exact, and the same as with the narrow sums switched off.
TEST(Inference, NarrowSumsOfSmallWeightsAreExact) {
    load_halfkp();
    HiddenLayers saved = *hidden_layers;
    allow_wide_vectors(true, false);  // the narrow form is the AVX2 one, not VNNI
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        bool extreme = round % 3 == 0;
        auto weight = [&] { return int8_t(extreme ? (rng() % 2 ? 32 : -32) : int(rng() % 65) - 32); };
        for (int i = 0; i < HiddenSize; ++i) {
            hidden_layers->biases1[i] = int32_t(rng() % 20001) - 10000;
            hidden_layers->biases2[i] = int32_t(rng() % 20001) - 10000;
            for (int j = 0; j < TransformedSize; ++j)
                hidden_layers->weights1[i][j] = weight();
            for (int j = 0; j < HiddenSize; ++j)
                hidden_layers->weights2[i][j] = weight();
            hidden_layers->output_weights[i] = int8_t(rng());
        }
        // One row all at +32 so that its sums reach the int16 limit of the narrow form.
        for (int j = 0; j < TransformedSize; ++j)
            hidden_layers->weights1[0][j] = 32;
        widen_hidden_weights(*hidden_layers);
        ASSERT_TRUE(hidden_layers->narrow_sums1 && hidden_layers->narrow_sums2);
        alignas(64) int16_t us[HalfDimensions], them[HalfDimensions];
        for (int i = 0; i < HalfDimensions; ++i) {
            us[i] = extreme ? int16_t(127 + int(rng() % 50)) : int16_t(int(rng() % 400) - 150);
            them[i] = extreme ? int16_t(127) : int16_t(rng());
        }
        int expected = propagate_scalar(us, them);
        EXPECT_EQ(propagate(us, them), expected);
        hidden_layers->narrow_sums1 = hidden_layers->narrow_sums2 = false;
        EXPECT_EQ(propagate(us, them), expected);
    }
    // One weight pair over the bound turns the narrow form off.
    hidden_layers->weights1[5][8] = 33;
    hidden_layers->weights1[5][9] = -32;
    widen_hidden_weights(*hidden_layers);
    EXPECT_FALSE(hidden_layers->narrow_sums1);
    EXPECT_TRUE(hidden_layers->narrow_sums2);
    allow_wide_vectors(true, true);
    *hidden_layers = saved;
    load_default();
}

// A network with every parameter random, written by the project's tool, so
// that every lane of every layer takes part.
TEST(Inference, VectorAndScalarNetworkValuesAgreeOnPositionsOfARandomNetwork) {
    std::string path = testing::TempDir() + "orvane_random.nnue";
    std::string command = std::string(ORVANE_WRITE_NETWORK) + " " + path + " 12345 random";
    ASSERT_EQ(std::system(command.c_str()), 0);
    init_network(true, path, "");
    ASSERT_EQ(loaded_network_name(), path);

    std::mt19937 rng(31);
    int positions = 0, distinct = 0, last = 0;
    for (int game = 0; game < 20; ++game) {
        RandomGame g;
        for (int ply = 0; ply < 100; ++ply) {
            ensure_accumulator(g.pos);
            const Accumulator& acc = g.pos.state->accumulator;
            Color us = g.pos.side_to_move();
            int vector = propagate(acc.values[us], acc.values[opponent(us)]);
            ASSERT_EQ(vector, propagate_scalar(acc.values[us], acc.values[opponent(us)])) << g.pos.to_fen();
            for (int form = 0; form < 2; ++form) {
                allow_wide_vectors(form == 1, false);
                EXPECT_EQ(vector, propagate(acc.values[us], acc.values[opponent(us)])) << g.pos.to_fen();
            }
            allow_wide_vectors(true, true);
            distinct += vector != last;
            last = vector;
            ++positions;
            if (!g.step(rng))
                break;
        }
    }
    EXPECT_GT(positions, 1000);
    EXPECT_GT(distinct, positions / 2);  // the fixture really varies
    std::remove(path.c_str());
    load_default();
}

// With an owner, full recomputations go through the thread's refresh store;
// halfway the network is replaced, and sums kept from the old one must not be reused.
TEST(Accumulator, IncrementalStateEqualsFullRefreshAlongRandomGames) {
    std::string random_net = testing::TempDir() + "orvane_random_acc.nnue";
    ASSERT_EQ(std::system((std::string(ORVANE_WRITE_NETWORK) + " " + random_net + " 777 random").c_str()), 0);
    load_halfkp();
    use_network = true;
    search::WorkerData worker;
    std::mt19937 rng(2024);
    for (int game = 0; game < 60; ++game) {
        if (game == 40)
            init_network(true, random_net, "");
        RandomGame g(game % 2 ? &worker : nullptr);
        for (int ply = 0; ply < 200; ++ply) {
            // Evaluate only some plies, so that updates skip one record or refresh.
            if (rng() % 3 != 0)
                expect_refreshed(g.pos);
            if (!g.pos.in_check() && rng() % 10 == 0) {
                board::PositionState null_record;
                g.pos.apply_null_move(null_record);
                expect_refreshed(g.pos);
                g.pos.retract_null_move();
            }
            // Take back a move now and then, so that updates start from records
            // that were computed before the take-back.
            if (!g.moves.empty() && rng() % 8 == 0)
                g.take_back();
            if (!g.step(rng))
                break;
        }
    }
    load_default();
}

TEST(Evaluation, BlendOfTheStartPositionAndTheRule50Damping) {
    for (const auto& network : Networks) {
        network.load();
        use_network = true;
        search::WorkerData worker;
        board::PositionState st;
        board::Position pos;
        pos.set_from_fen(board::StartFen, false, &st, &worker);
        int nv = network_value(pos);
        EXPECT_EQ(evaluate_position(pos), nv * 1301 / 1024 + 28) << network.what;

        pos.set_from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 100 60", false, &st, &worker);
        EXPECT_EQ(evaluate_position(pos), 0) << network.what;
        use_network = false;
        EXPECT_EQ(evaluate_position(pos), 0) << network.what;
    }
    load_default();
}

// The position turned by 180 degrees with the colours and the side to move
// swapped; castling and en passant are dropped (the network ignores them).
static std::string rotated_colour_swap(const std::string& fen) {
    std::istringstream in(fen);
    std::string board, side;
    in >> board >> side;
    std::string turned(board.rbegin(), board.rend());
    for (char& c : turned)
        c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
    return turned + (side == "w" ? " b" : " w") + " - - 0 1";
}

TEST(Evaluation, NetworkHalvesFollowTheSideToMove) {
    for (const auto& network : Networks) {
        network.load();
        use_network = true;
        board::PositionState st;
        board::Position pos;
        // White is a rook up, whoever is to move.
        pos.set_from_fen("4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1", false, &st, nullptr);
        int white_view = network_value(pos);
        pos.set_from_fen("4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 b - - 0 1", false, &st, nullptr);
        int black_view = network_value(pos);
        EXPECT_GT(white_view, 0) << network.what;
        EXPECT_LT(black_view, 0) << network.what;

        // Each half sees the board from its own side, turned for Black: the same
        // position turned round with the colours swapped has the same value.
        for (const char* fen :
             {"4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1",
              "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w - - 0 1",
              "2r3k1/p4p2/3Rp2p/1p2P1pK/8/1P4P1/P3Q2P/1q6 b - - 0 1", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
              "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 b - - 0 1"}) {
            board::PositionState st2;
            board::Position turned;
            pos.set_from_fen(fen, false, &st, nullptr);
            turned.set_from_fen(rotated_colour_swap(fen), false, &st2, nullptr);
            EXPECT_EQ(network_value(pos), network_value(turned)) << network.what << ": " << fen;
        }
    }
    load_default();
}

TEST(Evaluation, ResultStaysOutOfTheTablebaseRange) {
    search::WorkerData worker;
    for (const auto& network : Networks) {
        network.load();
        for (bool use : {false, true}) {
            use_network = use;
            for (const char* fen : {"8/8/8/8/8/2k5/8/KQQQQQQQ w - - 0 1", "kqqqqqqq/8/8/8/8/8/8/K7 w - - 0 1",
                                    "7k/8/6K1/8/8/8/8/5Q2 w - - 0 1"}) {
                board::PositionState st;
                board::Position pos;
                pos.set_from_fen(fen, false, &st, &worker);
                Value v = evaluate_position(pos);
                EXPECT_LE(v, 31507) << network.what << ": " << fen;
                EXPECT_GE(v, -31507) << network.what << ": " << fen;
            }
        }
    }
    load_default();
    use_network = false;
}

// The engine program: the built-in network answers the verify step, and a
// network that cannot be read is reported with the error lines and the
// engine goes on with the network in force.
TEST(NetworkProgram, VerifyReportsTheNetworkInUse) {
    test::UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("eval");
    bool found = false;
    engine.read_until("info string NNUE evaluation using nn-04cf2b4ed1da.nnue enabled", 10000, &found);
    EXPECT_TRUE(found);
    engine.send("setoption name Use NNUE value false");
    engine.send("eval");
    engine.read_until("info string classical evaluation enabled", 10000, &found);
    EXPECT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(NetworkProgram, MissingNetworkIsReportedAndTheBuiltInOneStays) {
    test::UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name EvalFile value no_such_network.nnue");
    engine.send("position startpos");
    engine.send("go depth 3");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("bestmove ", 20000, &found);
    EXPECT_TRUE(found);
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (line.rfind("info string ERROR: ", 0) == 0)
            errors.push_back(line);
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[1],
              "info string ERROR: The option is set to true, but the network file no_such_network.nnue "
              "was not loaded successfully.");
    EXPECT_NE(errors[3].find("/api/nn/nn-04cf2b4ed1da.nnue"), std::string::npos);
    EXPECT_EQ(errors[4], "info string ERROR: The engine goes on with the network nn-04cf2b4ed1da.nnue.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info string NNUE evaluation using nn-04cf2b4ed1da.nnue enabled"),
              lines.end());
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}
