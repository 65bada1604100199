// Tests of the pawn-structure table: pawn scores by style, passed pawns, blocked count and king shelter.
#include <gtest/gtest.h>

#include <string>

#include "board/position.h"
#include "board/state_history.h"
#include "eval/pawns.h"
#include "search/worker_data.h"
#include "support/board_fixture.h"

namespace orvane {
namespace {

struct Board : test::Board {
    using test::Board::Board;
    eval::PawnRecord* record(int style = 2) { return eval::probe_pawns(pos, *worker.pawn_table, style); }
};

Bitboard squares(std::initializer_list<const char*> names) {
    Bitboard b = 0;
    for (const char* n : names)
        b |= Bitboard(1) << make_square(n[0] - 'a', n[1] - '1');
    return b;
}

struct ScoreCase {
    const char* fen;
    int style;
    int white_mg, white_eg, black_mg, black_eg;
};

TEST(PawnTable, StructureScores) {
    const ScoreCase cases[] = {
        // Phalanx on the second rank: v = 5 * (2 + 1) per pawn, endgame 15 * (1 - 2) / 4 = -3 (truncated).
        {"4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", 2, 30, -6, 0, 0},
        // Isolated e4 opposed by one pawn, own pawn behind, nothing beside: doubled only when the
        // style is not neutral, isolated and doubled under the neutral style; e2 is plainly isolated.
        {"4k3/8/8/4p3/4P3/8/4P3/4K3 w - - 0 1", 6, -13, -70, -3, -15},
        {"4k3/8/8/4p3/4P3/8/4P3/4K3 w - - 0 1", 2, -16, -85, -3, -15},
        // Backward unopposed c3 (lever push from b5) and c3-supported d4; isolated unopposed b5.
        {"4k3/8/8/1p6/3P4/2P5/8/4K3 w - - 0 1", 2, 23, -39, -16, -40},
        // Isolated unopposed d4, doubled by d3 and attacked by two pawns (weak lever):
        // (-16, -40) - (10, 55) - (3, 55); d3 isolated unopposed; c5 and e5 isolated unopposed.
        {"4k3/8/8/2p1p3/3P4/3P4/8/4K3 w - - 0 1", 2, -45, -190, -32, -80},
    };
    for (const ScoreCase& c : cases) {
        Board b(c.fen);
        const eval::PawnRecord* e = b.record(c.style);
        EXPECT_EQ(score_mg(e->score[White]), c.white_mg) << c.fen << " style " << c.style;
        EXPECT_EQ(score_eg(e->score[White]), c.white_eg) << c.fen << " style " << c.style;
        EXPECT_EQ(score_mg(e->score[Black]), c.black_mg) << c.fen << " style " << c.style;
        EXPECT_EQ(score_eg(e->score[Black]), c.black_eg) << c.fen << " style " << c.style;
    }
}

TEST(PawnTable, PassedPawnsAndBlockedCount) {
    struct Case {
        const char* fen;
        Bitboard white_passed, black_passed;
        int blocked;
    };
    const Case cases[] = {
        {"4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", squares({"d5"}), 0, 0},
        // Stoppers that are all levers: both pawns count as passed.
        {"4k3/8/4p3/3P4/8/8/8/4K3 w - - 0 1", squares({"d5"}), squares({"e6"}), 0},
        // A lever push outnumbered by the phalanx.
        {"4k3/8/4p3/8/2PP4/8/8/4K3 w - - 0 1", squares({"c4", "d4"}), 0, 0},
        // Blocked on the fifth rank, its supporter free to advance.
        {"4k3/8/3p4/3P4/2P5/8/8/4K3 w - - 0 1", squares({"d5"}), 0, 2},
        // An own pawn in front takes the rear pawn's status.
        {"4k3/8/8/3P4/3P4/8/8/4K3 w - - 0 1", squares({"d5"}), 0, 0},
        // Square in front attacked twice by enemy pawns counts as blocked.
        {"4k3/8/8/2p1p3/8/3P4/8/4K3 w - - 0 1", 0, 0, 1},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const eval::PawnRecord* e = b.record();
        EXPECT_EQ(eval::passed(*e, White), c.white_passed) << c.fen;
        EXPECT_EQ(eval::passed(*e, Black), c.black_passed) << c.fen;
        EXPECT_EQ(eval::blocked_count(*e), c.blocked) << c.fen;
    }
}

TEST(PawnTable, KingShelterIsComputedOnDemandAndCached) {
    Board b("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    eval::PawnRecord* e = b.record();
    EXPECT_EQ(e->king_square[White], NoSquare);
    EXPECT_EQ(e->king_square[Black], NoSquare);

    // No pawns: files d, e, f give 5 - 39 - 39 - 10 + 15 + 15 + 6 = -47; king distance (0, 16 * 6).
    Score s = eval::king_safety(*e, b.pos, White);
    EXPECT_EQ(score_mg(s), -47);
    EXPECT_EQ(score_eg(s), 5 - 96);
    EXPECT_EQ(e->king_square[White], SqE1);

    // A cached value is returned while king square and castling rights match.
    e->king_safety[White] = score_pack(1, 2);
    EXPECT_EQ(eval::king_safety(*e, b.pos, White), score_pack(1, 2));
}

TEST(PawnTable, ShelterPrefersTheBetterCastlingSquare) {
    // On e1 the shelter scores 38; on g1 behind f2 g2 h2 it scores 97, which the
    // king-side right lets it keep. A pawn next to the king: distance term 16.
    Board b("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
    Score s = eval::king_safety(*b.record(), b.pos, White);
    EXPECT_EQ(score_mg(s), 97);
    EXPECT_EQ(score_eg(s), 5 - 16);

    Board without("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
    EXPECT_EQ(score_mg(eval::king_safety(*without.record(), without.pos, White)), 38);
}

}  // namespace
}  // namespace orvane
