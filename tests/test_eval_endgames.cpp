// Tests of the KPK bitbase against an independent solver and of the specialised endgame rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board/position.h"
#include "board/state_history.h"
#include "eval/bitbase.h"
#include "eval/classical.h"
#include "eval/endgame.h"
#include "eval/material.h"
#include "search/worker_data.h"
#include "support/board_fixture.h"

namespace orvane {
namespace {

// Plain-coordinate KPK solver: White has king and pawn, solved by repeated
// whole-table sweeps until no result changes. Shares no code with the bitbase.
class KpkSolver {
  public:
    KpkSolver() : win_(2 * 64 * 64 * 64, 0) {
        bool changed = true;
        std::vector<char> next;
        while (changed) {
            next = win_;
            changed = false;
            for (int stm = 0; stm < 2; ++stm)
                for (int wk = 0; wk < 64; ++wk)
                    for (int bk = 0; bk < 64; ++bk)
                        for (int p = 8; p < 56; ++p) {
                            if (!valid(stm, wk, bk, p) || win_[at(stm, wk, bk, p)])
                                continue;
                            if (solve(stm, wk, bk, p)) {
                                next[at(stm, wk, bk, p)] = 1;
                                changed = true;
                            }
                        }
            win_.swap(next);
        }
    }

    bool wins(int stm, int wk, int bk, int p) const { return valid(stm, wk, bk, p) && win_[at(stm, wk, bk, p)]; }

  private:
    static int at(int stm, int wk, int bk, int p) { return ((stm * 64 + wk) * 64 + bk) * 64 + p; }
    static int cheb(int a, int b) { return std::max(std::abs(a % 8 - b % 8), std::abs(a / 8 - b / 8)); }
    static bool pawn_hits(int p, int s) { return s / 8 == p / 8 + 1 && std::abs(s % 8 - p % 8) == 1; }

    static bool valid(int stm, int wk, int bk, int p) {
        if (wk == bk || wk == p || bk == p || cheb(wk, bk) <= 1)
            return false;
        if (p / 8 < 1 || p / 8 > 6)
            return false;
        return !(stm == 0 && pawn_hits(p, bk));
    }

    bool solve(int stm, int wk, int bk, int p) const {
        if (stm == 0) {
            const int q = p + 8;
            if (p / 8 == 6 && wk != q && (cheb(bk, q) > 1 || cheb(wk, q) == 1))
                return true;
            for (int t = 0; t < 64; ++t)
                if (cheb(t, wk) == 1 && t != p && wins(1, t, bk, p))
                    return true;
            if (p / 8 < 6 && q != wk && q != bk && wins(1, wk, bk, q))
                return true;
            if (p / 8 == 1 && q != wk && q != bk && q + 8 != wk && q + 8 != bk && wins(1, wk, bk, q + 8))
                return true;
            return false;
        }
        int moves = 0;
        for (int t = 0; t < 64; ++t) {
            if (cheb(t, bk) != 1 || cheb(t, wk) <= 1 || pawn_hits(p, t))
                continue;
            if (t == p)
                return false;  // takes the undefended pawn
            ++moves;
            if (!wins(0, wk, t, p))
                return false;
        }
        return moves > 0 || pawn_hits(p, bk);  // no move: checkmate wins, stalemate draws
    }

    std::vector<char> win_;
};

TEST(KpkBitbase, AgreesWithIndependentSolverOnEveryIndex) {
    const KpkSolver solver;
    int wins = 0, mismatches = 0;
    for (int idx = 0; idx < eval::KpkIndexCount; ++idx) {
        const int wk = idx & 63, bk = (idx >> 6) & 63, stm = (idx >> 12) & 1;
        const Square pawn = make_square((idx >> 13) & 3, Rank7 - ((idx >> 15) & 7));
        ASSERT_EQ(eval::kpk_index(stm, bk, wk, pawn), idx);
        const bool expected = solver.wins(stm, wk, bk, pawn);
        wins += expected;
        if (eval::probe_kpk(wk, pawn, bk, stm) != expected && ++mismatches <= 5)
            ADD_FAILURE() << "index " << idx << " wk " << wk << " bk " << bk << " pawn " << pawn << " stm " << stm;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(wins, 50000);
}

TEST(KpkBitbase, PromotionWithoutReachIsAnImmediateWin) {
    // Pawn on b7, the black king far from b8: a win before any retrograde pass.
    EXPECT_TRUE(eval::probe_kpk(SqA1, make_square(1, Rank7), SqH1, White));
    // The defending king in front of a rook pawn holds.
    EXPECT_FALSE(eval::probe_kpk(make_square(0, Rank4), make_square(0, Rank5), SqA8, White));
}

using test::Board;

Value value_of(const std::string& fen) {
    Board b(fen);
    return eval::classical_value(b.pos);
}

TEST(Endgames, ValueRulesGiveTheirExactResults) {
    struct Case {
        const char* fen;
        Value expected;
    };
    const Case cases[] = {
        {"8/8/8/3k4/8/8/2NN4/4K3 w - - 0 1", 0},  // KNNK, either side to move
        {"8/8/8/3k4/8/8/2NN4/4K3 b - - 0 1", 0},
        // Lone king: 2538 + edge 90 + 140 - 20 * 7 + known win.
        {"7k/8/8/8/8/8/8/KQ6 w - - 0 1", 12628},
        {"7k/8/8/8/8/8/8/KQ6 b - - 0 1", -12628},
        // Lone king stalemated.
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 0},
        // KPK: an h-pawn is mirrored to the a-file; win = 10208 + rank index 5.
        {"8/6K1/4k2P/8/8/8/8/8 w - - 0 1", 10213},
        {"8/1K6/P2k4/8/8/8/8/8 w - - 0 1", 10213},
        {"7k/8/8/7P/6K1/8/8/8 w - - 0 1", 0},
        // KRKB: edge(e4) = 90 - 31 - 31.
        {"8/8/8/8/4k3/8/1b6/R3K3 w - - 0 1", 28},
        // KRKN: edge(a8) 90 + 20 * distance(a8, h1) - 20.
        {"k7/8/8/8/8/8/8/1R2K2n w - - 0 1", 90 + 140 - 20},
        // KQKP: c-pawn on its seventh with its king: 140 - 20 * 6; a d-pawn adds 2474.
        {"7K/8/8/8/8/7Q/1kp5/8 w - - 0 1", 20},
        {"7K/8/8/8/8/7Q/2kp4/8 w - - 0 1", 20 + 2474},
        // KQKR: 1442 + edge(a8) - 20 * distance(c6, a8).
        {"k7/8/2K5/8/8/8/1r6/6Q1 b - - 0 1", -(1442 + 90 - 40)},
        // KNNKP: 208 + 2 * edge(h8) - 10 * relative rank of the pawn (h5 for Black: 3).
        {"7k/8/8/7p/8/8/2NN4/4K3 w - - 0 1", 208 + 180 - 30},
        // KBNK, dark bishop: the king on h8 is in a mating corner, 13660 - 20 * 2 + 420 * 7.
        {"7k/8/5K2/8/8/8/8/2B1N3 w - - 0 1", 13660 - 40 + 420 * 7},
        // Light bishop: h8 is mirrored to a8, a corner where no mate is forced.
        {"7k/8/5K2/8/8/8/8/3BN3 w - - 0 1", 13660 - 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_of(c.fen), c.expected) << c.fen;
}

TEST(Endgames, KrkpCases) {
    // Strong king in front of the pawn: 1380 - distance.
    EXPECT_EQ(value_of("7k/8/8/4p3/8/8/4K3/R7 w - - 0 1"), 1380 - 3);
    // Supported pawn low in the weak side's camp, strong king far: 80 - 8 * distance(k, p).
    EXPECT_EQ(value_of("7K/8/8/8/8/1pk5/8/7R w - - 0 1"), 80 - 8 * 6);
    // Otherwise 200 - 8 * (d(k, p') - d(w, p') - d(p, q)) with p' = b3, q = b1.
    EXPECT_EQ(value_of("8/8/8/8/1pk5/8/8/K6R w - - 0 1"), 200 - 8 * (2 - 1 - 3));
    // Seen from Black as the strong side and to move, the same rule and sign.
    EXPECT_EQ(value_of("k6r/8/8/1PK5/8/8/8/8 b - - 0 1"), 200 - 8 * (2 - 1 - 3));
}

eval::MaterialRecord* record_of(Board& b) { return eval::probe_material(b.pos, *b.worker.material_table); }

TEST(Endgames, ScaleRulesRecognisedAndApplied) {
    struct Case {
        const char* fen;
        Color strong;
        int expected;
    };
    const Case cases[] = {
        // Opposite-coloured bishops with one pawn: a draw.
        {"8/8/4k3/8/2PB4/8/4b3/4K3 w - - 0 1", White, 0},
        // KBPKB with same-coloured bishops and the defending king away: no opinion, normal factor.
        {"8/8/7k/8/2PB4/8/8/4K1b1 w - - 0 1", White, 64},
        // Rook pawns only, in front of the lone king: a draw.
        {"k7/8/8/P7/P7/8/8/4K3 w - - 0 1", White, 0},
        // Bishop and a-pawn with the wrong bishop, the king in the corner: a draw.
        {"k7/8/8/P7/8/8/8/2B1K3 w - - 0 1", White, 0},
        // KRPKR, third-rank defence: pawn e4, defending king e8, rook on the sixth.
        {"4k3/8/r7/8/4P3/3K4/8/7R w - - 0 1", White, 0},
        // KRPPKRP without a passed pawn, defending king in front: 7 * relative rank of the leader (f5: 4).
        {"8/5k2/6p1/5PP1/8/4K3/r7/7R w - - 0 1", White, 28},
        // One pawn each, the strong side cannot win without the other pawn either.
        {"k7/8/8/8/P7/8/7p/K7 w - - 0 1", White, 0},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        eval::MaterialRecord* e = record_of(b);
        EXPECT_FALSE(eval::has_evaluation_function(*e)) << c.fen;
        EXPECT_EQ(eval::scale_factor(*e, b.pos, c.strong), c.expected) << c.fen;
    }
}

TEST(Endgames, RegistryFindsBothColours) {
    for (const char* code : {"KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KNNKP"}) {
        for (Color c : {White, Black}) {
            board::PositionState st;
            board::Position pos;
            pos.set_from_code(code, c, &st);
            const eval::EndgameBase<Value>* rule = eval::value_endgame(pos.material_key());
            ASSERT_NE(rule, nullptr) << code;
            EXPECT_EQ(rule->strong_side, c) << code;
            EXPECT_EQ(eval::scale_endgame(pos.material_key()), nullptr) << code;
        }
    }
    for (const char* code : {"KRPKR", "KRPKB", "KBPKB", "KBPKN", "KBPPKB", "KRPPKRP"}) {
        for (Color c : {White, Black}) {
            board::PositionState st;
            board::Position pos;
            pos.set_from_code(code, c, &st);
            const eval::EndgameBase<eval::ScaleFactor>* rule = eval::scale_endgame(pos.material_key());
            ASSERT_NE(rule, nullptr) << code;
            EXPECT_EQ(rule->strong_side, c) << code;
        }
    }
}

}  // namespace
}  // namespace orvane
