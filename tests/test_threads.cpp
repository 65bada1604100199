// Thread pool tests: full-depth marking, the best-thread vote, resizing, limits, stop and ponder with several threads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "board/position.h"
#include "board/state_history.h"
#include "nnue/accumulator.h"
#include "platform/platform.h"
#include "search/search_types.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "support/engine_options.h"
#include "support/uci_driver.h"
#include "uci/format.h"
#include "uci/options.h"

using namespace orvane;
using search::Pool;
using search::RootCandidate;
using search::SearchLimits;

namespace {

class ThreadsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { test::use_classical_engine(); }

    void TearDown() override { search::resize_pool(1); }

    // Starts a go on the pool; the caller waits or stops. Output is discarded
    // by the capture taken around it.
    static void start(const std::string& fen, SearchLimits limits, bool ponder = false) {
        auto states = std::make_unique<board::StateHistory>(1);
        board::Position pos;
        pos.set_from_fen(fen, false, &states->back(), Pool.main());
        limits.start_time = platform::now_ms();
        search::launch_search(pos, states, limits, ponder);
    }

    static std::string finish() {
        Pool.main()->wait_until_idle();
        return testing::internal::GetCapturedStdout();
    }

    static std::string run_depth(const std::string& fen, int depth) {
        SearchLimits limits;
        limits.depth = depth;
        testing::internal::CaptureStdout();
        start(fen, limits);
        return finish();
    }

    // Sets thread t's first candidate and completed depth for a vote.
    static void set_result(size_t t, Move move, Value score, int depth) {
        Pool.threads[t]->root_candidates.assign(1, RootCandidate(move));
        Pool.threads[t]->root_candidates[0].score = score;
        Pool.threads[t]->completed_depth = depth;
    }
};

const Move MoveA = make_move(SqE1 + 8, SqE1 + 24);  // e2e4
const Move MoveB = make_move(SqD1 + 8, SqD1 + 24);  // d2d4
const Move MoveC = make_move(SqG1, SqF1 + 16);      // g1f3
const Move RookD4xD8 = make_move(SqD1 + 24, SqD1 + 56);

}  // namespace

TEST_F(ThreadsTest, FullDepthMarksTheLastThreads) {
    search::resize_pool(4);
    struct Case {
        int n;
        bool marked[4];
    };
    const Case cases[] = {{0, {false, false, false, false}},
                          {1, {false, false, false, true}},
                          {3, {false, true, true, true}},
                          {4, {true, true, true, true}},
                          {9, {true, true, true, true}}};
    for (const Case& c : cases) {
        search::mark_full_depth(c.n);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Pool.threads[i]->full_depth, c.marked[i]) << c.n << " " << i;
    }
    // A resize creates unmarked threads.
    search::resize_pool(2);
    EXPECT_FALSE(Pool.threads[0]->full_depth);
    EXPECT_FALSE(Pool.threads[1]->full_depth);
}

TEST_F(ThreadsTest, BestThreadVotesByScoreAndDepth) {
    search::resize_pool(1);
    set_result(0, MoveA, 20, 10);
    EXPECT_EQ(search::best_thread(), Pool.threads[0]);

    search::resize_pool(3);
    // Two threads agreeing on A outvote one better-scored thread on B:
    // min 20; A: 2 * (0 + 14) * 10 = 280, B: (10 + 14) * 10 = 240.
    set_result(0, MoveA, 20, 10);
    set_result(1, MoveB, 30, 10);
    set_result(2, MoveA, 20, 10);
    EXPECT_EQ(search::best_thread(), Pool.threads[0]);
    // A deeper search on B wins: B = 24 * 12 = 288.
    set_result(1, MoveB, 30, 12);
    EXPECT_EQ(search::best_thread(), Pool.threads[1]);
    // Equal votes keep the earlier thread.
    set_result(0, MoveA, 20, 10);
    set_result(1, MoveB, 20, 10);
    set_result(2, MoveC, 20, 10);
    EXPECT_EQ(search::best_thread(), Pool.threads[0]);
    // A proven mate beats any vote, and a faster mate beats a slower one.
    set_result(0, MoveA, 20, 30);
    set_result(1, MoveB, MateValue - 9, 5);
    set_result(2, MoveA, 20, 30);
    EXPECT_EQ(search::best_thread(), Pool.threads[1]);
    set_result(2, MoveC, MateValue - 5, 4);
    EXPECT_EQ(search::best_thread(), Pool.threads[2]);
    // A thread that sees itself mated never wins the vote: B has 14 * 100 =
    // 1400 votes against A's (-31000 + 31992 + 14) * 1 = 1006.
    set_result(0, MoveA, -31000, 1);
    set_result(1, MoveB, -MateValue + 8, 100);
    set_result(2, MoveC, -31000, 0);
    EXPECT_EQ(search::best_thread(), Pool.threads[0]);
}

TEST_F(ThreadsTest, ResizingUpAndDownKeepsSearching) {
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    for (size_t n : {1u, 3u, 8u, 2u, 1u}) {
        uci::set_option("Threads", std::to_string(n));
        ASSERT_EQ(Pool.size(), n);
        EXPECT_EQ(search::tt::table.cluster_count, size_t(uci::int_option("Hash")) * 32768);
        std::string out = run_depth(fen, 7);
        EXPECT_NE(out.find("info depth 7 "), std::string::npos) << n;
        EXPECT_NE(out.find("bestmove "), std::string::npos) << n;
        EXPECT_GT(search::nodes_searched(), 0u);
    }
}

TEST_F(ThreadsTest, SeveralThreadsFindTheMate) {
    // Every mating move is a check and the later ones are winning captures,
    // which no pruning skips, so no thread can store a bound that hides the
    // mate. A mate through quiet checks below the root is no fit: late-move
    // pruning may legitimately drop such a check in any thread, and which
    // thread's bound the others then trust depends on scheduling.
    search::resize_pool(4);
    std::string out = run_depth("1qrr2k1/5ppp/8/8/3R4/3R4/3Q1PPP/6K1 w - - 0 1", 10);
    EXPECT_NE(out.find("score mate 3"), std::string::npos) << out;
    EXPECT_NE(out.find("bestmove d4d8"), std::string::npos) << out;
    // Every thread that completed an iteration found it as well.
    for (size_t t = 0; t < Pool.size(); ++t)
        if (Pool.threads[t]->completed_depth > 0) {
            EXPECT_EQ(Pool.threads[t]->root_candidates[0].move(), RookD4xD8) << t;
            EXPECT_EQ(Pool.threads[t]->root_candidates[0].score, mate_in(5)) << t;
        }

    // The same with every thread searching without selectivity.
    search::mark_full_depth(4);
    out = run_depth("8/7k/8/8/8/8/8/RR4K1 w - - 0 1", 8);
    EXPECT_NE(out.find("score mate 3"), std::string::npos) << out;
}

TEST_F(ThreadsTest, FullDepthThreadSearchesWithoutSelectivity) {
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    search::resize_pool(1);
    run_depth(fen, 6);
    const uint64_t selective = search::nodes_searched();
    search::resize_pool(1);
    search::mark_full_depth(1);
    std::string out = run_depth(fen, 6);
    EXPECT_GT(search::nodes_searched(), 2 * selective);
    EXPECT_NE(out.find("info depth 6 "), std::string::npos);
}

TEST_F(ThreadsTest, NodeLimitStopsSoonAfterTheCount) {
    search::resize_pool(1);
    SearchLimits limits;
    limits.nodes = 20000;
    testing::internal::CaptureStdout();
    start(board::StartFen, limits);
    std::string out = finish();
    EXPECT_GE(search::nodes_searched(), 20000u);
    EXPECT_LT(search::nodes_searched(), 20000u + 2000u);
    EXPECT_NE(out.find("bestmove "), std::string::npos);
}

TEST_F(ThreadsTest, InfiniteAndPonderSearchesWaitForStop) {
    search::resize_pool(3);
    struct Case {
        bool infinite, ponder;
    };
    for (Case c : {Case{true, false}, Case{false, true}}) {
        SearchLimits limits;
        limits.infinite = c.infinite;
        limits.depth = c.ponder ? 2 : 0;  // a ponder search that ends early still waits
        testing::internal::CaptureStdout();
        start(board::StartFen, limits, c.ponder);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        {
            std::lock_guard<std::mutex> lock(Pool.main()->mutex);
            EXPECT_TRUE(Pool.main()->searching);
        }
        search::WorkerPool::stop = true;
        std::string out = finish();
        EXPECT_NE(out.find("bestmove "), std::string::npos);
    }
}

TEST_F(ThreadsTest, MovetimeEndsTheSearch) {
    search::resize_pool(2);
    SearchLimits limits;
    limits.movetime = 100;
    testing::internal::CaptureStdout();
    start(board::StartFen, limits);
    std::string out = finish();
    EXPECT_NE(out.find("bestmove "), std::string::npos);
    EXPECT_EQ(out.find("bestmove (none)"), std::string::npos);
}

// The game position of the command loop outlives a rebuilt pool.
TEST(ThreadsUci, GoAfterChangingThreadsSearchesTheSamePosition) {
    test::UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("position startpos moves e2e4 e7e5");
    engine.send("setoption name Threads value 3");
    engine.send("go depth 6");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("bestmove", 20000, &found);
    ASSERT_TRUE(found);
    EXPECT_NE(lines[lines.size() - 2].find("info depth 6 "), std::string::npos) << lines[lines.size() - 2];
    engine.send("setoption name Threads value 1");
    engine.send("go depth 4");
    lines = engine.read_until("bestmove", 20000, &found);
    ASSERT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}
