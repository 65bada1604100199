// Tests of the time budget: optimum and maximum move times for clock settings and game plies.
#include "search/time_manager.h"

#include <gtest/gtest.h>

#include "support/engine_options.h"
#include "uci/options.h"

using namespace orvane;
using namespace orvane::search;

namespace {

SearchLimits clock(int64_t white_time, int64_t white_inc, int movestogo) {
    SearchLimits limits;
    limits.time[White] = white_time;
    limits.inc[White] = white_inc;
    limits.movestogo = movestogo;
    limits.start_time = 1000;
    return limits;
}

}  // namespace

TEST(TimeBudget, Examples) {
    struct Case {
        int64_t time, inc;
        int movestogo, ply;
        bool ponder;
        int64_t optimum, maximum;
    } cases[] = {
        {60000, 0, 0, 0, false, 887, 3548},  // sudden death, move 1
        {60000, 0, 0, 0, true, 1108, 3548},  // pondering adds a quarter to the optimum only
        {1000, 0, 1, 0, false, 776, 790},    // last move before the control: capped by 0.8 T - overhead
        {0, 0, 0, 0, false, 0, -10},         // no clock: time_left 1, negative maximum
    };
    for (const Case& c : cases) {
        TimeBudget b = compute_time_budget(clock(c.time, c.inc, c.movestogo), White, c.ply, 10, 100, c.ponder);
        EXPECT_EQ(b.optimum_time, c.optimum) << c.time << " " << c.movestogo << " " << c.ponder;
        EXPECT_EQ(b.maximum_time, c.maximum) << c.time << " " << c.movestogo << " " << c.ponder;
        EXPECT_EQ(b.start_time, 1000);
    }
}

TEST(TimeBudget, MovesToGoIsCappedAtFifty) {
    TimeBudget capped = compute_time_budget(clock(300000, 2000, 80), White, 20, 10, 100, false);
    TimeBudget fifty = compute_time_budget(clock(300000, 2000, 50), White, 20, 10, 100, false);
    EXPECT_EQ(capped.optimum_time, fifty.optimum_time);
    EXPECT_EQ(capped.maximum_time, fifty.maximum_time);
}

TEST(TimeBudget, UsesTheClockOfTheSideToMoveAndTheOptions) {
    SearchLimits limits;
    limits.time[Black] = 60000;
    limits.time[White] = 1;
    test::DefaultOptions defaults;
    init_time_budget(limits, Black, 0);
    EXPECT_EQ(Time.optimum_time, 887);
    EXPECT_EQ(Time.maximum_time, 3548);

    // Slow Mover 50 halves the usable time.
    ASSERT_TRUE(uci::set_option("Slow Mover", "50"));
    init_time_budget(limits, Black, 0);
    TimeBudget expected = compute_time_budget(limits, Black, 0, 10, 50, false);
    EXPECT_EQ(Time.optimum_time, expected.optimum_time);
    EXPECT_LT(Time.optimum_time, 887);
}

// Clock values no interface sends must not overflow (the sanitizer build
// reports any overflow in the loop); a huge clock still gives a long think.
TEST(TimeBudget, NonsenseClocksGiveFiniteFigures) {
    const int64_t huge = INT64_MAX;
    struct Case {
        int64_t time, inc;
        int movestogo, ply;
    } cases[] = {
        {huge, huge, 0, 0}, {huge, huge, 40, 100}, {-huge, -huge, 0, 0}, {1000, 0, -1, 1000000}, {huge, 0, -50, 7},
    };
    for (const Case& c : cases) {
        TimeBudget b = compute_time_budget(clock(c.time, c.inc, c.movestogo), White, c.ply, 10, 1000, true);
        EXPECT_LE(b.maximum_time, huge);
        EXPECT_GE(b.optimum_time, -huge);
    }
    TimeBudget b = compute_time_budget(clock(huge, huge, 0), White, 0, 10, 100, false);
    EXPECT_GT(b.optimum_time, 0);
    EXPECT_GT(b.maximum_time, b.optimum_time);
}
