// Tests of the reading of the go command's arguments into search limits.
#include <gtest/gtest.h>

#include <sstream>

#include "board/position.h"
#include "board/state_history.h"
#include "uci/command_loop.h"

using namespace orvane;

namespace {

search::SearchLimits parse(const std::string& args, bool& ponder) {
    static board::StateHistory states(1);
    static board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    std::istringstream is(args);
    return uci::parse_go(pos, is, ponder);
}

}  // namespace

TEST(GoArguments, EveryKeyword) {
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

TEST(GoArguments, SearchmovesTakesTheRestOfTheLine) {
    bool ponder = false;
    search::SearchLimits l = parse("searchmoves e2e4 depth 5", ponder);
    ASSERT_EQ(l.searchmoves.size(), 3u);
    EXPECT_EQ(l.searchmoves[0], make_move(12, 28));
    EXPECT_EQ(l.searchmoves[1], NoMove);  // "depth" and "5" are move texts here
    EXPECT_EQ(l.searchmoves[2], NoMove);
    EXPECT_EQ(l.depth, 0);

    l = parse("depth 3 searchmoves g1f3 e2e5 b1c3", ponder);
    EXPECT_EQ(l.depth, 3);
    EXPECT_EQ(l.searchmoves, (std::vector<Move>{make_move(6, 21), NoMove, make_move(1, 18)}));
}

TEST(GoArguments, MalformedNumbersLeaveTheFieldUnset) {
    bool ponder = false;
    search::SearchLimits l = parse("depth abc nodes 12x movetime 1e9 wtime 99999999999999999999 mate", ponder);
    EXPECT_EQ(l.depth, 0);
    EXPECT_EQ(l.nodes, 0);
    EXPECT_EQ(l.movetime, 0);
    EXPECT_EQ(l.time[White], 0);
    EXPECT_EQ(l.mate, 0);
    l = parse("depth 2147483648 movestogo -3 wtime +500", ponder);
    EXPECT_EQ(l.depth, 0);  // does not fit 32 bits
    EXPECT_EQ(l.movestogo, -3);
    EXPECT_EQ(l.time[White], 500);
}
