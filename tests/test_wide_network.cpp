// The wide network format: loading beside HalfKP, every inference form alike, the incremental accumulator, symmetry.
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

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "nnue/evaluate.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "nnue/wide_features.h"
#include "nnue/wide_layers.h"
#include "search/worker_data.h"
#include "support/network_files.h"
#include "support/uci_driver.h"

using namespace orvane;
using namespace orvane::nnue;

namespace {

// A wide network with every parameter random, written by the project's tool.
std::string write_wide(const std::string& name, int seed) {
    std::string path = testing::TempDir() + name;
    std::string command = std::string(ORVANE_WRITE_NETWORK) + " " + path + " " + std::to_string(seed) + " wide";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

using test::file_bytes;

bool load_bytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return load_network("test.nnue", in);
}

void load_default() {
    init_network(true, DefaultNetworkName, "");
    ASSERT_EQ(loaded_network_name(), DefaultNetworkName);
}

// The HalfKP network of the repository.
void load_halfkp() {
    init_network(true, test::HalfKPNetworkFile, "");
    ASSERT_EQ(loaded_network_name(), test::HalfKPNetworkFile);
    ASSERT_EQ(wide_network, nullptr);
}

int value_of(const std::string& fen, bool chess960 = false) {
    board::PositionState st;
    board::Position pos;
    pos.set_from_fen(fen, chess960, &st, nullptr);
    return network_value(pos);
}

const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w - - 0 9",
    "8/5pk1/6p1/3P4/2K5/8/8/8 b - - 0 50",
    "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 30",
    "2r3k1/1q3pp1/p3p2p/1p1nP3/3P4/P2B1Q2/1P3PPP/2R3K1 b - - 3 27",
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b - - 0 1",
};

// The position mirrored left to right (castling rights and en passant dropped).
std::string mirror_files(const std::string& fen) {
    std::istringstream in(fen);
    std::string board, side, castling, ep, clock, move;
    in >> board >> side >> castling >> ep >> clock >> move;
    std::string out, rank;
    for (char c : board + "/") {
        if (c != '/') {
            rank += c;
            continue;
        }
        std::reverse(rank.begin(), rank.end());
        out += (out.empty() ? "" : "/") + rank;
        rank.clear();
    }
    return out + " " + side + " - - " + clock + " " + move;
}

// The position seen from the other side: ranks reversed, colours and the side to move swapped.
std::string swap_colours(const std::string& fen) {
    std::istringstream in(fen);
    std::string board, side, castling, ep, clock, move;
    in >> board >> side >> castling >> ep >> clock >> move;
    std::vector<std::string> ranks;
    std::stringstream ss(board);
    for (std::string r; std::getline(ss, r, '/');)
        ranks.push_back(r);
    std::string out;
    for (auto it = ranks.rbegin(); it != ranks.rend(); ++it) {
        std::string r = *it;
        for (char& c : r)
            c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
        out += (out.empty() ? "" : "/") + r;
    }
    return out + (side == "w" ? " b" : " w") + " - - " + clock + " " + move;
}

// The record's accumulator after ensure_accumulator equals the biases plus
// the rows of the active features, summed here without any store or vector code.
void expect_refreshed(const board::Position& pos) {
    ensure_accumulator(pos);
    for (Color p : {White, Black}) {
        int features[64];
        int n = wide_active_features(pos, p, features);
        int16_t fresh[WideDimensions];
        for (int i = 0; i < WideDimensions; ++i) {
            uint16_t sum = uint16_t(wide_network->biases[i]);
            for (int k = 0; k < n; ++k)
                sum = uint16_t(sum + uint16_t(wide_network->weights[size_t(features[k]) * WideDimensions + i]));
            fresh[i] = int16_t(sum);
        }
        ASSERT_EQ(0, std::memcmp(fresh, pos.state->accumulator.values[p], sizeof(fresh))) << pos.to_fen();
    }
}

}  // namespace

// A wide file loads by EvalFile and by stream; damaged ones are refused and
// the network in force stays, whichever format it is; HalfKP evaluates as
// before once loaded again.
TEST(WideNetworkFile, LoadsBesideHalfKPAndDamagedFilesKeepTheNetworkInForce) {
    load_halfkp();
    std::vector<int> halfkp_values;
    for (const char* fen : Fens)
        halfkp_values.push_back(value_of(fen));

    const std::string path = write_wide("orvane_wide_file.nnue", 99);
    init_network(true, path, "");
    ASSERT_EQ(loaded_network_name(), path);
    ASSERT_NE(wide_network, nullptr);
    EXPECT_EQ(first_layer, nullptr);
    EXPECT_EQ(hidden_layers, nullptr);

    const std::string good = file_bytes(path);
    const size_t description = std::strlen(WideDescription);
    ASSERT_EQ(good.size(), 12 + description + 4 + 2 * (WideDimensions + size_t(WideFeatureCount) * WideDimensions) + 4 +
                               MaterialBuckets * 2 * WideDimensions + 4 * MaterialBuckets);
    const std::string halfkp = file_bytes(test::HalfKPNetworkFile);
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] ^= 1;
        return bytes;
    };
    auto with_version = [](std::string bytes, uint32_t version) {
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(version >> (8 * i));
        return bytes;
    };
    std::string huge_description = good;
    huge_description[8] = char(0xFF), huge_description[9] = char(0xFF), huge_description[10] = char(0xFF),
    huge_description[11] = char(0x7F);
    const size_t output_hash_at =
        12 + description + 4 + 2 * (WideDimensions + size_t(WideFeatureCount) * WideDimensions);
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"one byte more", good + '\0'},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"wrong version", flipped(good, 0)},
        {"wrong hash", flipped(good, 4)},
        {"wrong first-layer hash", flipped(good, 12 + description)},
        {"wrong output hash", flipped(good, output_hash_at)},
        {"huge description", huge_description},
        {"HalfKP version on a wide body", with_version(good, FileVersion)},
        {"wide version on a HalfKP body", with_version(halfkp, WideFileVersion)},
        {"nothing", ""},
    };
    const std::vector<int16_t> biases(wide_network->biases, wide_network->biases + WideDimensions);
    const uint32_t generation = network_generation;
    for (const auto& d : damaged) {
        EXPECT_FALSE(load_bytes(d.bytes)) << d.what;
        EXPECT_EQ(loaded_network_name(), path) << d.what;
        EXPECT_EQ(network_generation, generation) << d.what;
        ASSERT_NE(wide_network, nullptr) << d.what;
        EXPECT_TRUE(std::equal(biases.begin(), biases.end(), wide_network->biases)) << d.what;
    }

    // A damaged HalfKP file leaves the wide network in force too, and the
    // HalfKP network loaded again gives the values it gave before.
    EXPECT_FALSE(load_bytes(halfkp + '\0'));
    EXPECT_NE(wide_network, nullptr);
    load_halfkp();
    for (size_t i = 0; i < std::size(Fens); ++i)
        EXPECT_EQ(value_of(Fens[i]), halfkp_values[i]) << Fens[i];
    load_default();
    std::remove(path.c_str());
}

// Every vector form (SSE2, AVX2, VNNI where the processor has them; MMX or
// plain code in the other builds) gives the plain result, also where the
// int32 total wraps around.
TEST(WideInference, EveryVectorFormGivesThePlainResult) {
    const std::string path = write_wide("orvane_wide_inference.nnue", 5);
    init_network(true, path, "");
    ASSERT_NE(wide_network, nullptr);
    std::mt19937 rng(17);
    for (int round = 0; round < 90; ++round) {
        bool extreme = round % 10 == 9;
        for (auto& row : wide_network->output_weights)
            for (int8_t& w : row)
                w = extreme ? int8_t(round % 20 == 9 ? 127 : -128) : int8_t(rng());
        for (int32_t& b : wide_network->output_biases)
            b = int32_t(rng() % 400001) - 200000;
        widen_output_weights(*wide_network);
        alignas(64) int16_t us[WideDimensions], them[WideDimensions];
        for (int i = 0; i < WideDimensions; ++i) {
            us[i] = extreme ? int16_t(255 + int(rng() % 100)) : int16_t(int(rng() % 500) - 120);
            them[i] = extreme ? int16_t(300) : int16_t(rng());
        }
        for (int bucket = 0; bucket < MaterialBuckets; ++bucket) {
            int expected = wide_propagate_scalar(us, them, bucket);
            for (int form = 0; form < 3; ++form) {
                allow_wide_vectors(form >= 1, form == 2);
                EXPECT_EQ(wide_propagate(us, them, bucket), expected) << "round " << round << " form " << form;
            }
        }
    }
    allow_wide_vectors(true, true);
    load_default();
    std::remove(path.c_str());
}

// Along random games from positions with castling (Chess960 too), en
// passant and promotions, the incremental state equals a refresh, with and
// without the thread's refresh store, across null moves, take-backs and a
// change of network; the games must reach every kind of move and kings
// that change slot.
TEST(WideAccumulator, IncrementalStateEqualsFullRefreshAlongRandomGames) {
    const std::string first = write_wide("orvane_wide_acc1.nnue", 21);
    const std::string second = write_wide("orvane_wide_acc2.nnue", 22);
    init_network(true, first, "");
    ASSERT_NE(wide_network, nullptr);
    use_network = true;
    const struct {
        const char* fen;
        bool chess960;
    } starts[] = {
        {board::StartFen, false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"rk2r3/pppbqppp/2np1n2/8/2PP4/2N1BN2/PP2QPPP/RK2R3 w KQkq - 0 1", true},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
        {"8/2P1k3/8/3pP3/8/8/4Kp2/8 w - d6 0 1", false},
        {"4k3/8/8/8/1pPp4/8/8/R3K3 b Q c3 0 1", false},
    };
    int castlings = 0, en_passants = 0, promotions = 0, slot_changes = 0;
    search::WorkerData worker;
    std::mt19937 rng(2025);
    for (int game = 0; game < 90; ++game) {
        if (game == 60)
            init_network(true, second, "");
        board::PositionState root;
        board::Position pos;
        const auto& start = starts[game % std::size(starts)];
        pos.set_from_fen(start.fen, start.chess960, &root, game % 2 ? &worker : nullptr);
        std::vector<board::PositionState> states;
        std::vector<Move> moves;
        states.reserve(512);
        for (int ply = 0; ply < 160; ++ply) {
            if (rng() % 3 != 0)
                expect_refreshed(pos);
            if (!pos.in_check() && rng() % 10 == 0) {
                board::PositionState null_record;
                pos.apply_null_move(null_record);
                expect_refreshed(pos);
                pos.retract_null_move();
            }
            if (!moves.empty() && rng() % 8 == 0) {
                pos.retract_move(moves.back());
                moves.pop_back();
                states.pop_back();
            }
            board::LegalMoveList legal(pos);
            if (legal.size() == 0)
                break;
            Move m = legal.begin()[rng() % legal.size()].move;
            Color us = pos.side_to_move();
            castlings += move_kind(m) == CastlingMove;
            en_passants += move_kind(m) == EnPassantMove;
            promotions += move_kind(m) == PromotionMove;
            Square king_before = pos.king_square(us);
            states.emplace_back();
            pos.apply_move(m, states.back());
            moves.push_back(m);
            slot_changes += wide_king_slot(us, king_before) != wide_king_slot(us, pos.king_square(us));
        }
    }
    EXPECT_GT(castlings, 10);
    EXPECT_GT(en_passants, 2);
    EXPECT_GT(promotions, 10);
    EXPECT_GT(slot_changes, 100);
    load_default();
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// The features mirror the board when the own king is on files e-h and see it
// from the own side, so a position mirrored left to right, and one with the
// colours swapped and the board turned, evaluate exactly alike.
TEST(WideEvaluation, MirroredAndColourSwappedPositionsEvaluateAlike) {
    const std::string path = write_wide("orvane_wide_mirror.nnue", 31);
    init_network(true, path, "");
    ASSERT_NE(wide_network, nullptr);
    int distinct = 0;
    for (const char* fen : Fens) {
        std::string plain = mirror_files(mirror_files(fen));  // the same position without castling rights
        int v = value_of(plain);
        EXPECT_EQ(value_of(mirror_files(plain)), v) << fen;
        EXPECT_EQ(value_of(swap_colours(plain)), v) << fen;
        EXPECT_EQ(value_of(swap_colours(mirror_files(plain))), v) << fen;
        distinct += v != value_of(Fens[0]);
    }
    EXPECT_GT(distinct, 3);
    load_default();
    std::remove(path.c_str());
}

// The program loads a wide EvalFile, `eval` shows every material bucket's
// output with the one in use marked, a damaged file is reported with the
// error lines while the wide network stays, a HalfKP file shows no buckets,
// and the built-in one comes back.
TEST(WideNetworkProgram, EvalFileLoadsAndEvalShowsTheMaterialBuckets) {
    const std::string path = write_wide("orvane_wide_program.nnue", 41);
    const std::string damaged = path + ".short";
    {
        std::string bytes = file_bytes(path);
        std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    }
    test::UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name EvalFile value " + path);
    engine.send("position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    engine.send("eval");
    bool found = false;
    engine.read_until("info string NNUE evaluation using " + path + " enabled", 10000, &found);
    ASSERT_TRUE(found);
    std::vector<std::string> lines = engine.read_until("Final evaluation:", 10000, &found);
    ASSERT_TRUE(found);
    std::vector<std::string> buckets;
    for (const std::string& line : lines)
        if (line.rfind("  bucket ", 0) == 0)
            buckets.push_back(line);
    ASSERT_EQ(buckets.size(), size_t(MaterialBuckets));
    // Three pieces: the first bucket, and only that one, is in use.
    for (size_t b = 0; b < buckets.size(); ++b)
        EXPECT_EQ(buckets[b].find("<- in use") != std::string::npos, b == 0) << buckets[b];
    EXPECT_EQ(buckets[0].rfind("  bucket 0 ( 2- 5 pieces): ", 0), 0u);

    engine.send("setoption name EvalFile value " + damaged);
    engine.send("go depth 4");
    lines = engine.read_until("bestmove ", 20000, &found);
    ASSERT_TRUE(found);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "info string ERROR: The engine goes on with the network " + path + "."),
        lines.end());

    // A HalfKP file shows no buckets; the built-in network, of the wide
    // format, shows them again under the default name.
    engine.send("ucinewgame");  // waits until the search has ended, so the option takes effect at once
    engine.send("setoption name EvalFile value " + test::HalfKPNetworkFile);
    engine.send("eval");
    engine.read_until("info string NNUE evaluation using " + test::HalfKPNetworkFile + " enabled", 10000, &found);
    EXPECT_TRUE(found);
    lines = engine.read_until("Final evaluation:", 10000, &found);
    EXPECT_TRUE(found);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("by material bucket"), std::string::npos);

    engine.send(std::string("setoption name EvalFile value ") + DefaultNetworkName);
    engine.send("eval");
    engine.read_until(std::string("info string NNUE evaluation using ") + DefaultNetworkName + " enabled", 10000,
                      &found);
    EXPECT_TRUE(found);
    lines = engine.read_until("Final evaluation:", 10000, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("  bucket ", 0) == 0; }),
              MaterialBuckets);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
    std::remove(path.c_str());
    std::remove(damaged.c_str());
}
