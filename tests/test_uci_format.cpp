// Tests of the text forms: scores, moves, move parsing, win rates and the identity.
#include "uci/format.h"

#include <gtest/gtest.h>

#include "board/move_text.h"
#include "board/position.h"
#include "board/state_history.h"

using namespace orvane;
using namespace orvane::uci;

// Centipawns are value * 100 / 208 cut toward zero: 31753 gives 15265.87 and prints 15265, and -1
// prints "cp 0". From 31754 up the distance to 32000 is counted in plies and turned into moves,
// rounded up: 32000 - 31754 = 246 plies is mate 123, and 1 ply is mate 1. The pair 31753/31754
// pins the border on both signs.
TEST(Format, Scores) {
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {31753, "cp 15265"},   {31754, "mate 123"},   {31999, "mate 1"},  {-31998, "mate -1"},
        {208, "cp 100"},       {-1, "cp 0"},          {-208, "cp -100"},  {0, "cp 0"},
        {-31753, "cp -15265"}, {-31754, "mate -123"}, {-32000, "mate 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_score(c.v), c.text) << c.v;
}

TEST(Format, Moves) {
    EXPECT_EQ(board::format_move(NoMove, false), "(none)");
    EXPECT_EQ(board::format_move(NullMove, false), "0000");
    // Squares count from a1 = 0 along the ranks, so adding 8 goes up one rank: e1 is 4, e2 is 12,
    // e4 is 28.
    EXPECT_EQ(board::format_move(make_move(SqE1 + 8, SqE1 + 24), false), "e2e4");
    // A castling move stores the rook's square as its target; the flag of format_move picks
    // whether that square or the king's landing square is printed.
    Move short_castle = make_special(CastlingMove, SqE1, SqH1);
    Move long_castle = make_special(CastlingMove, SqE1 + 56, SqA8);
    EXPECT_EQ(board::format_move(short_castle, false), "e1g1");
    EXPECT_EQ(board::format_move(short_castle, true), "e1h1");
    EXPECT_EQ(board::format_move(long_castle, false), "e8c8");
    EXPECT_EQ(board::format_move(long_castle, true), "e8a8");
    // A Chess960 king on b1 castling with the rook on a1 lands on c1.
    EXPECT_EQ(board::format_move(make_special(CastlingMove, SqB1, SqA1), false), "b1c1");
    EXPECT_EQ(board::format_move(make_special(PromotionMove, 52, 60, Queen), false), "e7e8q");
    EXPECT_EQ(board::format_move(make_special(PromotionMove, 52, 61, Knight), false), "e7f8n");
}

TEST(Format, ParseMove) {
    // Declared before pos so that it outlives it: pos is set up with a pointer to its last
    // element.
    board::StateHistory states(1);
    board::Position pos;
    pos.set_from_fen("k7/4P3/8/8/8/8/8/R3K2R w KQ - 0 1", false, &states.back(), nullptr);
    EXPECT_EQ(board::parse_move(pos, "e7e8Q"), make_special(PromotionMove, 52, 60, Queen));
    EXPECT_EQ(board::parse_move(pos, "e7e8q"), make_special(PromotionMove, 52, 60, Queen));
    // A promotion without its piece letter matches no move; no queen is assumed.
    EXPECT_EQ(board::parse_move(pos, "e7e8"), NoMove);
    EXPECT_EQ(board::parse_move(pos, "e1g1"), make_special(CastlingMove, SqE1, SqH1));
    EXPECT_EQ(board::parse_move(pos, "e1c1"), make_special(CastlingMove, SqE1, SqA1));
    EXPECT_EQ(board::parse_move(pos, "e1h1"), NoMove);  // rook square only in Chess960
    // "e2e4" is well formed, but e2 is empty in this position.
    for (const char* bad : {"", "e", "e2e4", "zzzz", "e7e8qq", "(none)", "0000"})
        EXPECT_EQ(board::parse_move(pos, bad), NoMove) << bad;

    board::StateHistory states960(1);
    board::Position pos960;
    // The castling field names the rooks' files, H and A, instead of K and Q.
    pos960.set_from_fen("k7/8/8/8/8/8/8/R3K2R w HA - 0 1", true, &states960.back(), nullptr);
    EXPECT_EQ(board::parse_move(pos960, "e1h1"), make_special(CastlingMove, SqE1, SqH1));
    EXPECT_EQ(board::parse_move(pos960, "e1g1"), NoMove);
}

TEST(Format, WinRateAndWdl) {
    // Win chances grow with the value and never exceed 1000 together with the loss chance.
    for (int ply : {0, 40, 120, 300}) {
        for (Value v : {0, 50, 208, 1000, 5000, 31000}) {
            // The loss chance is the win chance of the negated value, so at v = 0 both are equal.
            int w = win_rate(v, ply), l = win_rate(-v, ply);
            EXPECT_GE(w, 0);
            EXPECT_LE(w + l, 1000);
            EXPECT_GE(w, l) << v << " " << ply;
        }
    }
    EXPECT_EQ(win_rate(0, 0), 106);
    EXPECT_EQ(win_rate(0, 240), 38);
    EXPECT_EQ(win_rate(500, 60), 956);
    // The middle number is the remainder: 1000 - 106 - 106 = 788. Negating the value swaps the
    // outer two, as the next two checks show.
    EXPECT_EQ(format_wdl(0, 0), " wdl 106 788 106");
    EXPECT_EQ(format_wdl(208, 0), " wdl 321 650 29");
    EXPECT_EQ(format_wdl(-208, 0), " wdl 29 650 321");
    EXPECT_EQ(format_wdl(31000, 0), " wdl 1000 0 0");
    EXPECT_EQ(win_rate(500, 300), win_rate(500, 240));  // ply capped at 240
}

TEST(Format, Identity) {
    // The engine prints this form as its first line at startup, and the engine-driving tests
    // compare against it.
    EXPECT_EQ(engine_identity(false), "Orvane 15.1 by the Orvane developers");
    EXPECT_EQ(engine_identity(true), "Orvane 15.1\nid author the Orvane developers");
}
