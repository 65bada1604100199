// Tests of the bench command list, the build description and the diagnostic counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/debug_counters.h"
#include "uci/bench.h"

namespace {

using orvane::uci::build_bench_list;

// Calls the list builder directly, without a child process, and compares the UCI command lines it
// returns. list_for wraps the argument text in a stream because build_bench_list takes its words
// from one, and passes on the FEN used for `current`. The last tests check the build description
// and the debug counters, which live for the whole process and are therefore reset before and
// after use.
std::vector<std::string> list_for(const std::string& arguments, const std::string& fen = "") {
    std::istringstream in(arguments);
    return build_bench_list(fen, in);
}

TEST(BenchList, DefaultRunsEveryBuiltInPositionAtDepth13AlternatingEvaluations) {
    const auto list = list_for("");
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0], "setoption name Threads value 1");
    EXPECT_EQ(list[1], "setoption name Hash value 16");
    EXPECT_EQ(list[2], "ucinewgame");
    // The list ends by switching the network on again. With 47 alternating positions the last one
    // has index 46, which is even and therefore classical, so without this line the engine would
    // be left on the classical evaluation.
    EXPECT_EQ(list.back(), "setoption name Use NNUE value true");
    EXPECT_EQ(orvane::uci::count_bench_searches(list), 47);

    // Every position is preceded by its evaluation switch: classical first,
    // then the network, alternating.
    int searches = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].rfind("position fen ", 0) != 0)
            continue;
        ASSERT_LT(i + 1, list.size());
        EXPECT_EQ(list[i + 1], "go depth 13");
        // `searches` still holds the number of positions before this one: 0 and other even values
        // expect the classical switch, odd values the network. Index i - 1 exists because option
        // lines open the list.
        EXPECT_EQ(list[i - 1],
                  searches % 2 ? "setoption name Use NNUE value true" : "setoption name Use NNUE value false");
        ++searches;
    }
    EXPECT_EQ(searches, 47);
    // The first switch is at index 4, so one further line stands between ucinewgame at index 2 and
    // the first position's group.
    EXPECT_EQ(list[4], "setoption name Use NNUE value false");
    EXPECT_EQ(list[5], "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");

    // The Chess960 position is framed by its two option lines.
    const std::string chess960 =
        "position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 "
        "moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6";
    size_t at = 0;
    // Stops at the exact line, or at list.size() when it is absent, which the assertion below
    // catches before the list is indexed.
    while (at < list.size() && list[at] != chess960)
        ++at;
    ASSERT_LT(at, list.size());
    // The evaluation switch is at `at - 1` and the go line at `at + 1`, so the framing options are
    // two places away on either side.
    EXPECT_EQ(list[at - 2], "setoption name UCI_Chess960 value true");
    EXPECT_EQ(list[at + 2], "setoption name UCI_Chess960 value false");
}

TEST(BenchList, ArgumentsSetHashThreadsLimitPositionsAndEvaluation) {
    const std::string fen = "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1";
    // Hash comes first in the arguments but Threads first in the list. With no evaluation word the
    // alternation applies, and a single position gets its classical half.
    const auto current = list_for("64 4 1000 current nodes", fen);
    const std::vector<std::string> expected = {
        "setoption name Threads value 4",      "setoption name Hash value 64", "ucinewgame",
        "setoption name Use NNUE value false", "position fen " + fen,          "go nodes 1000",
        "setoption name Use NNUE value true"};
    EXPECT_EQ(current, expected);

    const auto eval = list_for("16 1 13 default eval classical");
    // Eval lines count as searches here, although the loop below finds no go command among them.
    EXPECT_EQ(orvane::uci::count_bench_searches(eval), 47);
    int classical = 0;
    for (const auto& line : eval) {
        EXPECT_NE(line.rfind("go ", 0), 0u) << line;
        // The closing switch to the network has the value true and is not counted, which leaves
        // one classical switch for each position.
        classical += line == "setoption name Use NNUE value false";
    }
    EXPECT_EQ(classical, 47);

    // An unknown evaluation word adds no switch at all.
    const auto plain = list_for("16 1 5 current movetime other", fen);
    const std::vector<std::string> expected_plain = {"setoption name Threads value 1",
                                                     "setoption name Hash value 16",
                                                     "ucinewgame",
                                                     "position fen " + fen,
                                                     "go movetime 5",
                                                     "setoption name Use NNUE value true"};
    EXPECT_EQ(plain, expected_plain);
}

TEST(BenchList, PositionsFileSkipsEmptyLinesAndPassesCommandsThrough) {
    const std::string name = testing::TempDir() + "orvane_bench_positions.txt";
    {
        // The inner block closes the stream, which writes the text to disk before build_bench_list
        // opens the file.
        std::ofstream out(name);
        out << "8/8/8/8/8/6k1/6p1/6K1 w - -\n\nsetoption name MultiPV value 2\n7k/7P/6K1/8/3B4/8/8/8 b - -\n";
    }
    const auto list = list_for("16 1 7 " + name + " depth NNUE");
    // The list is already in memory, so the file can go before the check and is removed even when
    // the check fails.
    std::remove(name.c_str());
    // The empty line leaves no trace, and the MultiPV command passes through without a switch or
    // go line. The FENs keep their missing counters.
    const std::vector<std::string> expected = {"setoption name Threads value 1",
                                               "setoption name Hash value 16",
                                               "ucinewgame",
                                               "setoption name Use NNUE value true",
                                               "position fen 8/8/8/8/8/6k1/6p1/6K1 w - -",
                                               "go depth 7",
                                               "setoption name MultiPV value 2",
                                               "setoption name Use NNUE value true",
                                               "position fen 7k/7P/6K1/8/3B4/8/8/8 b - -",
                                               "go depth 7",
                                               "setoption name Use NNUE value true"};
    EXPECT_EQ(list, expected);
}

// A positions file that cannot be read gives no list and says why; the
// program goes on.
TEST(BenchList, MissingPositionsFileGivesNoList) {
    std::istringstream in("16 1 13 /nonexistent/orvane/positions.txt");
    std::string error;
    // The error text is an optional third argument, which list_for leaves out.
    EXPECT_TRUE(build_bench_list("", in, &error).empty());
    EXPECT_EQ(error, "Unable to open file /nonexistent/orvane/positions.txt");
}

TEST(BuildDescription, NamesCompilerWordSizeAndInstructionSet) {
    const std::string text = orvane::uci::build_description();
    // The text opens with a line break, so its four breaks make an empty line, three lines of text
    // and a last break.
    EXPECT_EQ(text.rfind("\nCompiled by ", 0), 0u);
    EXPECT_NE(text.find(sizeof(void*) == 8 ? "\nCompilation settings include:  64bit SSE2"
                                           : "\nCompilation settings include:  32bit MMX"),
              std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 4);  // three introduced lines and the final line break
}

TEST(DebugCounters, PrintOnlyUsedPairs) {
    // Clears what other code in the same process may have counted, since unused counters must
    // print nothing.
    orvane::platform::reset_debug_counters();
    testing::internal::CaptureStderr();
    orvane::platform::print_debug_counters();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // i < 3 holds for 0, 1 and 2, so 3 of 8 calls are hits. The rate of 37.5 percent is printed as
    // 37, cut to a whole number.
    for (int i = 0; i < 8; ++i)
        orvane::platform::debug_hit(i < 3);
    testing::internal::CaptureStderr();
    orvane::platform::print_debug_counters();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Total 8 Hits 3 hit rate (%) 37\n");

    // The mean is (1 + 4) / 2 = 2.5. The hit line appears again below because printing leaves the
    // counters as they were.
    orvane::platform::debug_mean(1);
    orvane::platform::debug_mean(4);
    testing::internal::CaptureStderr();
    orvane::platform::print_debug_counters();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Total 8 Hits 3 hit rate (%) 37\nTotal 2 Mean 2.5\n");
    orvane::platform::reset_debug_counters();
}

}  // namespace
