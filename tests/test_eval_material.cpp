// Tests of the material table: scale factors, registered endgames, game phase and imbalance.
#include <gtest/gtest.h>

#include <string>

#include "board/position.h"
#include "board/state_history.h"
#include "eval/classical.h"
#include "eval/material.h"
#include "search/worker_data.h"
#include "support/board_fixture.h"

namespace orvane {
namespace {

struct Board : test::Board {
    using test::Board::Board;
    eval::MaterialRecord* record() { return eval::probe_material(pos, *worker.material_table); }
};

TEST(MaterialTable, DefaultScaleFactorsWithoutPawns) {
    struct Case {
        const char* fen;
        int white_factor;
        int black_factor;
    };
    const Case cases[] = {
        {"8/8/8/3k4/8/8/2N5/4K3 w - - 0 1", 0, 0},       // KNK: 781 < 1276
        {"8/8/8/3k4/8/8/2N2r2/R3K3 w - - 0 1", 14, 14},  // KRNKR: 781 <= 825, npm_b > 825
        {"8/8/8/3k4/8/2n5/8/2B1KB2 w - - 0 1", 64, 0},   // KBBKN: 1650 - 781 = 869 > 825
        {"8/8/3bk3/8/8/8/8/1NN1K3 w - - 0 1", 4, 0},     // KNNKB: npm_b <= 825
        {"7k/8/2b5/8/8/8/8/R3K3 w - - 0 1", 64, 64},     // KRKB: registered, no factors
        {"8/8/3bk3/8/8/8/8/R3K3 b - - 0 1", 64, 64},     // KRKB with Black to move
        {"8/8/8/3k4/8/2n5/8/R3K3 w - - 0 1", 64, 64},    // KRKN: registered
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const eval::MaterialRecord* e = b.record();
        EXPECT_EQ(e->factor[White], c.white_factor) << c.fen;
        EXPECT_EQ(e->factor[Black], c.black_factor) << c.fen;
    }
}

TEST(MaterialTable, RegisteredValueEndgameReplacesFactors) {
    Board b("7k/8/2b5/8/8/8/8/R3K3 w - - 0 1");
    const eval::MaterialRecord* e = b.record();
    ASSERT_TRUE(eval::has_evaluation_function(*e));
    EXPECT_EQ(e->evaluation_function->strong_side, White);
    EXPECT_EQ(e->imbalance, 0);
    // The rule's own value, untouched by grain or tempo: edge(h8).
    EXPECT_EQ(eval::classical_value(b.pos), 90);
}

TEST(MaterialTable, KnightAloneScalesTheEndgameToNothing) {
    for (const char* fen : {"8/8/8/3k4/8/8/2N5/4K3 w - - 0 1", "8/8/8/3k4/8/8/2N5/4K3 b - - 0 1"}) {
        Board b(fen);
        EXPECT_FALSE(eval::has_evaluation_function(*b.record()));
        EXPECT_EQ(eval::classical_value(b.pos), 28) << fen;  // phase 0, scale 0: only the tempo is left
    }
}

TEST(MaterialTable, GamePhase) {
    struct Case {
        const char* fen;
        int phase;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 128},
        {"r3k3/pppppppp/8/8/8/8/PPPPPPPP/R2QK3 w - - 0 1", (5090 - 3915) * 128 / 11343},
        {"r3k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1", 0},
        {"rqq1k2r/pppppppp/8/8/8/8/PPPPPPPP/RQQQK3 w - - 0 1", 128},  // 16518, clamped at 15258
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        EXPECT_EQ(b.record()->phase, c.phase) << c.fen;
    }
}

TEST(MaterialTable, Imbalance) {
    // Equal material: zero.
    EXPECT_EQ(Board("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1").record()->imbalance, 0);
    // Bishop pair against two knights: I(White) = 1438 + 2 * 42 * 2 = 1606, I(Black) = 2 * (-124 + 9) = -230;
    // (1606 + 230) / 16 = 114 (truncated), and the mirrored material gives -114.
    EXPECT_EQ(Board("4k3/8/8/2n2n2/8/8/8/2B1KB2 w - - 0 1").record()->imbalance, 114);
    EXPECT_EQ(Board("2b1kb2/8/8/8/2N2N2/8/8/4K3 w - - 0 1").record()->imbalance, -114);
    // The quadratic sum of a lone queen is its diagonal term alone: -6 * 1 * 1.
    const int queen[6] = {0, 0, 0, 0, 0, 1}, none[6] = {};
    EXPECT_EQ(eval::imbalance_of(queen, none), -6);
}

TEST(MaterialTable, ProbeCachesBySlot) {
    Board b("4k3/8/8/2n2n2/8/8/8/2B1KB2 w - - 0 1");
    eval::MaterialRecord* first = b.record();
    EXPECT_EQ(first, &b.worker.material_table->records[b.pos.material_key() & 8191]);
    EXPECT_EQ(first->key, b.pos.material_key());
    first->imbalance = 7;  // a hit returns the stored record unchanged
    EXPECT_EQ(b.record()->imbalance, 7);
}

}  // namespace
}  // namespace orvane
