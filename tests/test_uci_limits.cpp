// Tests of the reading of the go command's arguments into search limits.
#include <gtest/gtest.h>

#include <sstream>

#include "board/position.h"
#include "board/state_history.h"
#include "uci/command_loop.h"

using namespace orvane;

namespace {

// Each test hands an argument string of the go command to uci::parse_go on the start position and
// checks the returned limits field by field. The position is set up again on every call, and the
// expected move lists depend on it because only its legal moves count. Limits come back as a new
// value each time, so a field the string leaves out is checked against its unset state, while
// ponder comes back through the reference.
search::SearchLimits parse(const std::string& args, bool& ponder) {
    static board::StateHistory states(1);
    static board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    std::istringstream is(args);
    return uci::parse_go(pos, is, ponder);
}

}  // namespace

TEST(GoArguments, EveryKeyword) {
    // Starts as true to show that parse_go clears the flag when the ponder keyword is absent.
    bool ponder = true;
    search::SearchLimits l = parse(
        "wtime 60000 btime 50000 winc 1000 binc 900 movestogo 30 depth 12 nodes 123456789012 movetime 777 "
        "mate 3 perft 4 infinite unknown 5",
        ponder);
    EXPECT_FALSE(ponder);
    EXPECT_EQ(l.time[White], 60000);
    EXPECT_EQ(l.time[Black], 50000);
    EXPECT_EQ(l.inc[White], 1000);
    EXPECT_EQ(l.inc[Black], 900);
    EXPECT_EQ(l.movestogo, 30);
    EXPECT_EQ(l.depth, 12);
    EXPECT_EQ(l.nodes, 123456789012);
    EXPECT_EQ(l.movetime, 777);
    EXPECT_EQ(l.mate, 3);
    EXPECT_EQ(l.perft, 4);
    EXPECT_EQ(l.infinite, 1);
    EXPECT_TRUE(l.searchmoves.empty());
    EXPECT_GT(l.start_time, 0);

    l = parse("ponder", ponder);
    EXPECT_TRUE(ponder);
    EXPECT_EQ(l.infinite, 0);
}

TEST(GoArguments, SearchmovesEndAtTheNextKeywordAndKeepOnlyLegalMoves) {
    bool ponder = false;
    search::SearchLimits l = parse("searchmoves e2e4 depth 5", ponder);
    // Squares count from a1 = 0 along the ranks, so e2 is 1 * 8 + 4 = 12 and e4 is 3 * 8 + 4 = 28.
    EXPECT_EQ(l.searchmoves, std::vector<Move>{make_move(12, 28)});
    EXPECT_EQ(l.depth, 5);

    l = parse("depth 3 searchmoves g1f3 e2e5 zz b1c3 wtime 900 btime 800 ponder", ponder);
    EXPECT_EQ(l.depth, 3);
    // The illegal e2e5 and the unreadable zz are dropped without ending the list, so b1c3 after
    // them is still taken.
    EXPECT_EQ(l.searchmoves, (std::vector<Move>{make_move(6, 21), make_move(1, 18)}));
    EXPECT_EQ(l.time[White], 900);
    EXPECT_EQ(l.time[Black], 800);
    EXPECT_TRUE(ponder);

    // No legal move named: the list stays empty, so every move is searched.
    l = parse("searchmoves e2e5 a1a1 movetime 100", ponder);
    EXPECT_TRUE(l.searchmoves.empty());
    EXPECT_EQ(l.movetime, 100);
}

TEST(GoArguments, MalformedNumbersLeaveTheFieldUnsetAndHugeOnesSaturate) {
    bool ponder = false;
    search::SearchLimits l = parse("depth abc nodes 12x movetime 1e9 mate", ponder);
    EXPECT_EQ(l.depth, 0);
    EXPECT_EQ(l.nodes, 0);
    EXPECT_EQ(l.movetime, 0);
    EXPECT_EQ(l.mate, 0);
    EXPECT_FALSE(l.clock_given);
    l = parse("depth 2147483648 movestogo -3 wtime +500 nodes -99999999999999999999", ponder);
    // One past INT32_MAX is capped, not wrapped to a negative depth.
    EXPECT_EQ(l.depth, INT32_MAX);
    EXPECT_EQ(l.movestogo, -3);
    EXPECT_EQ(l.time[White], 500);
    EXPECT_EQ(l.nodes, INT64_MIN);
    l = parse("wtime 99999999999999999999 btime 0", ponder);
    EXPECT_EQ(l.time[White], INT64_MAX);
    EXPECT_EQ(l.time[Black], 0);
    EXPECT_TRUE(l.clock_given);
    // A clock of zero is still a clock.
    l = parse("wtime 0 btime 0 winc 100 binc 100", ponder);
    EXPECT_TRUE(l.clock_given);
    EXPECT_EQ(l.inc[White], 100);
    l = parse("wtime x", ponder);
    // A clock keyword counts only if its number can be read.
    EXPECT_FALSE(l.clock_given);
}
