// End-to-end tests of the options that change how the engine plays: the style switches and the opening variety.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/uci_driver.h"

using orvane::test::UciDriver;

namespace {

// A queen's-gambit middlegame, a pawn ending and a tactical middlegame.
const char* const StylePositions[] = {
    "r1bq1rk1/pp2bppp/2n1pn2/2pp4/2PP4/2N1PN2/PP1BBPPP/R2QK2R w KQ - 0 8",
    "8/5k2/3p4/1p1Pp2p/pP2Pp1P/P4P1K/8/8 b - - 0 1",
    "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 1",
};
constexpr int StyleDepth = 11;

// Node count of the last info line before bestmove; -1 when no bestmove came.
long long nodes_until_bestmove(UciDriver& engine) {
    bool found = false;
    const std::vector<std::string> lines = engine.read_until("bestmove", 60000, &found);
    if (!found)
        return -1;
    long long nodes = -1;
    for (const std::string& line : lines) {
        const size_t at = line.find(" nodes ");
        if (line.rfind("info depth", 0) == 0 && at != std::string::npos)
            nodes = std::stoll(line.substr(at + 7));
    }
    return nodes;
}

// Fixed-depth node counts of `fens`, searched in order by one fresh engine
// with the given option lines.
std::vector<long long> node_counts(const std::vector<std::string>& setup, const std::vector<std::string>& fens,
                                   int depth) {
    UciDriver engine;
    EXPECT_TRUE(engine.started());
    for (const std::string& line : setup)
        engine.send(line);
    std::vector<long long> counts;
    for (const std::string& fen : fens) {
        engine.send("position " + fen);
        engine.send(std::string("go depth ").append(std::to_string(depth)));
        counts.push_back(nodes_until_bestmove(engine));
    }
    engine.send("quit");
    engine.wait_exit();
    return counts;
}

std::vector<std::string> style_fens() {
    std::vector<std::string> fens;
    for (const char* fen : StylePositions)
        fens.push_back(std::string("fen ") + fen);
    return fens;
}

}  // namespace

// Each switch alone holds its style through the whole search, so the tree
// changes; with all three off the counts are those of the plain engine.
TEST(StyleSwitches, EachSwitchChangesTheTreeAndAllOffKeepsIt) {
    const std::vector<std::string> fens = style_fens();
    const std::vector<long long> plain_classical = {37093, 4452, 28673};
    const char* const switches[] = {"Brask", "Quillon", "Dormet"};

    for (const bool network : {false, true}) {
        const std::string evaluation = std::string("setoption name Use NNUE value ") + (network ? "true" : "false");
        const std::vector<long long> plain = node_counts({evaluation}, fens, StyleDepth);
        if (!network) {
            EXPECT_EQ(plain, plain_classical);
        }
        for (const char* name : switches) {
            const std::vector<long long> styled =
                node_counts({evaluation, std::string("setoption name ") + name + " value true"}, fens, StyleDepth);
            int changed = 0;
            for (size_t i = 0; i < fens.size(); ++i) {
                EXPECT_GT(styled[i], 0) << name << " " << fens[i];
                changed += styled[i] != plain[i];
            }
            // The classical counts are pinned by the test; the network's may
            // move with a new network, so there two changed trees suffice.
            EXPECT_GE(changed, network ? 2 : 3) << name << (network ? " with the network" : " classical");
        }
    }
}

// A fresh process with variety plays a different search each time; without
// variety every process searches the same tree.
TEST(OpeningVariety, FreshProcessesDifferOnlyWithVariety) {
    for (const int variety : {20, 0}) {
        std::set<long long> counts;
        for (int run = 0; run < 3; ++run) {
            const std::vector<long long> c =
                node_counts({"setoption name Opening variety value " + std::to_string(variety)}, {"startpos"}, 10);
            ASSERT_GT(c[0], 0);
            counts.insert(c[0]);
        }
        if (variety)
            EXPECT_GE(counts.size(), 2u) << "variety " << variety;
        else
            EXPECT_EQ(counts.size(), 1u);
    }
}

// A new game draws a new seed, so the same search after ucinewgame differs
// within one process too.
TEST(OpeningVariety, NewGameReseeds) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Opening variety value 20");
    std::set<long long> counts;
    for (int game = 0; game < 3; ++game) {
        engine.send("ucinewgame");
        engine.send("position startpos");
        engine.send("go depth 10");
        counts.insert(nodes_until_bestmove(engine));
    }
    EXPECT_FALSE(counts.count(-1));
    EXPECT_GE(counts.size(), 2u);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}
