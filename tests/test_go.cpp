// End-to-end tests of the search commands: go with its limits, stop, ponderhit, MultiPV, mate search and bestmove.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/uci_driver.h"
#include "support/wall_clock.h"

using orvane::test::field;
using orvane::test::UciDriver;
using orvane::test::wall_ms;

namespace {

using Lines = std::vector<std::string>;

// Starts the engine with the classical evaluation and waits until it is ready.
void start(UciDriver& engine, const Lines& setup = {}) {
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    for (const std::string& line : setup)
        engine.send(line);
    engine.send("isready");
    bool found = false;
    engine.read_until("readyok", 20000, &found);
    ASSERT_TRUE(found);
}

// Lines up to and including the bestmove line; the last line is empty when
// no bestmove came in time.
Lines until_bestmove(UciDriver& engine, int timeout_ms = 60000) {
    bool found = false;
    Lines lines = engine.read_until("bestmove", timeout_ms, &found);
    if (!found)
        lines.push_back("");
    return lines;
}

// The score of an info line as "cp N" or "mate N".
std::string score_of(const std::string& line) {
    std::istringstream is(line);
    std::string token, kind, value;
    while (is >> token)
        if (token == "score" && is >> kind >> value)
            return kind + " " + value;
    return "";
}

// The moves of an info line's pv.
Lines pv_of(const std::string& line) {
    size_t at = line.find(" pv ");
    Lines moves;
    if (at == std::string::npos)
        return moves;
    std::istringstream is(line.substr(at + 4));
    std::string move;
    while (is >> move)
        moves.push_back(move);
    return moves;
}

bool is_pv_info(const std::string& line) {
    return line.rfind("info ", 0) == 0 && line.find(" pv ") != std::string::npos;
}

// The last principal-variation info line before the bestmove.
std::string last_pv_info(const Lines& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (is_pv_info(*it))
            return *it;
    return "";
}

std::string bestmove_of(const Lines& lines) { return field(lines.back(), "bestmove"); }

}  // namespace

TEST(GoLimits, NodeLimitStopsCloseToTheLimit) {
    UciDriver engine;
    start(engine);
    engine.send("position startpos moves e2e4 e7e5 g1f3");
    engine.send("go nodes 10000");
    Lines lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty()) << "no bestmove";
    const std::string info = last_pv_info(lines);
    ASSERT_FALSE(info.empty());
    const long nodes = std::stol(field(info, "nodes"));
    EXPECT_GE(nodes, 10000);
    EXPECT_LE(nodes, 13000);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoLimits, MovetimeAnswersInTimeAndClockedSearchStaysWithinItsClock) {
    UciDriver engine;
    start(engine);
    engine.send("position startpos");
    int64_t sent = wall_ms();
    engine.send("go movetime 500");
    Lines lines = until_bestmove(engine, 5000);
    int64_t took = wall_ms() - sent;
    ASSERT_FALSE(lines.back().empty());
    EXPECT_GE(took, 490);
    EXPECT_LE(took, 500 + 250);

    // One second on the clock and no increment: the search keeps to a small
    // share of it.
    engine.send("position startpos moves d2d4");
    sent = wall_ms();
    engine.send("go wtime 1000 btime 1000");
    lines = until_bestmove(engine, 5000);
    took = wall_ms() - sent;
    ASSERT_FALSE(lines.back().empty());
    EXPECT_LE(took, 500);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoLimits, InfiniteWaitsForStopAndIsreadyIsAnsweredMeanwhile) {
    UciDriver engine;
    start(engine);
    // A root that is solved at once must still wait for stop.
    engine.send("position fen 7k/8/5K2/8/8/8/8/6Q1 w - - 0 1");
    engine.send("go infinite");
    bool found = false;
    Lines lines = engine.read_until("bestmove", 1500, &found);
    EXPECT_FALSE(found) << "infinite search answered without stop";
    EXPECT_EQ(score_of(last_pv_info(lines)), "mate 1");

    int64_t sent = wall_ms();
    engine.send("isready");
    engine.read_until("readyok", 1000, &found);
    EXPECT_TRUE(found);
    EXPECT_LE(wall_ms() - sent, 500);

    engine.send("stop");
    lines = until_bestmove(engine, 2000);
    ASSERT_FALSE(lines.back().empty());
    EXPECT_EQ(bestmove_of(lines), "g1g7");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoLimits, PonderWaitsForPonderhitThenPlaysOnTheClock) {
    UciDriver engine;
    start(engine, {"setoption name Ponder value true"});
    engine.send("position startpos moves e2e4 c7c5");
    // A depth-limited ponder search finishes early and must hold its answer.
    engine.send("go ponder depth 2");
    bool found = false;
    engine.read_until("bestmove", 1500, &found);
    EXPECT_FALSE(found) << "ponder search answered before ponderhit";
    engine.send("ponderhit");
    Lines lines = until_bestmove(engine, 2000);
    ASSERT_FALSE(lines.back().empty());

    // Pondering on a clock: nothing before ponderhit, then a timed answer.
    engine.send("position startpos moves e2e4 c7c5 g1f3");
    engine.send("go ponder wtime 2000 btime 2000");
    engine.read_until("bestmove", 2500, &found);
    EXPECT_FALSE(found) << "ponder search on the clock answered before ponderhit";
    int64_t sent = wall_ms();
    engine.send("ponderhit");
    lines = until_bestmove(engine, 3000);
    ASSERT_FALSE(lines.back().empty());
    EXPECT_LE(wall_ms() - sent, 2000);
    // A ponder move follows when the line is long enough.
    EXPECT_NE(lines.back().find(" ponder "), std::string::npos) << lines.back();
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoLimits, SearchmovesRestrictsTheRoot) {
    UciDriver engine;
    start(engine);
    engine.send("position startpos");
    engine.send("go depth 5 searchmoves e2e4");
    Lines lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty());
    EXPECT_EQ(bestmove_of(lines), "e2e4");
    int depth_lines = 0;
    for (const std::string& line : lines) {
        if (!is_pv_info(line))
            continue;
        ++depth_lines;
        EXPECT_EQ(pv_of(line).front(), "e2e4") << line;
    }
    EXPECT_GE(depth_lines, 5);
    EXPECT_EQ(field(last_pv_info(lines), "depth"), "5");

    // Two allowed moves: the answer is one of them.
    engine.send("go depth 4 searchmoves a2a3 h2h3");
    lines = until_bestmove(engine);
    const std::string best = bestmove_of(lines);
    EXPECT_TRUE(best == "a2a3" || best == "h2h3") << best;

    // No legal move named: every move is searched.
    engine.send("go depth 3 searchmoves e2e5");
    lines = until_bestmove(engine, 5000);
    ASSERT_FALSE(lines.back().empty());
    EXPECT_NE(bestmove_of(lines), "(none)");
    EXPECT_EQ(field(last_pv_info(lines), "depth"), "3");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoOutput, MultiPvPrintsOneLinePerCandidateInOrder) {
    UciDriver engine;
    start(engine, {"setoption name MultiPV value 3"});
    engine.send("position startpos moves e2e4 e7e5");
    engine.send("go depth 6");
    Lines lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty());

    // Collect each depth's group of lines: multipv 1, 2, 3 in that order,
    // with distinct first moves and non-increasing scores.
    std::vector<Lines> groups;
    for (const std::string& line : lines) {
        if (!is_pv_info(line))
            continue;
        if (field(line, "multipv") == "1")
            groups.emplace_back();
        ASSERT_FALSE(groups.empty()) << line;
        groups.back().push_back(line);
    }
    ASSERT_GE(groups.size(), 6u);
    for (size_t g = 1; g < groups.size(); ++g) {
        const Lines& group = groups[g];
        ASSERT_EQ(group.size(), 3u) << group.front();
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(field(group[i], "multipv"), std::to_string(i + 1));
        EXPECT_NE(pv_of(group[0]).front(), pv_of(group[1]).front());
        EXPECT_NE(pv_of(group[1]).front(), pv_of(group[2]).front());
        EXPECT_NE(pv_of(group[0]).front(), pv_of(group[2]).front());
        if (field(group[0], "depth") == field(group[2], "depth") && score_of(group[0]).rfind("cp", 0) == 0 &&
            score_of(group[2]).rfind("cp", 0) == 0) {
            EXPECT_GE(std::stoi(field(group[0], "cp")), std::stoi(field(group[1], "cp")));
            EXPECT_GE(std::stoi(field(group[1], "cp")), std::stoi(field(group[2], "cp")));
        }
    }
    EXPECT_EQ(bestmove_of(lines), pv_of(groups.back()[0]).front());

    // Only two legal moves (Ka2 and h4): two lines per iteration.
    engine.send("position fen 1r5k/8/8/8/8/7P/8/K7 w - - 0 1");
    engine.send("go depth 4");
    lines = until_bestmove(engine);
    int last_depth_lines = 0;
    for (const std::string& line : lines)
        if (is_pv_info(line) && field(line, "depth") == "4")
            ++last_depth_lines;
    EXPECT_EQ(last_depth_lines, 2);
    for (const std::string& line : lines) {
        if (is_pv_info(line)) {
            EXPECT_NE(field(line, "multipv"), "3") << line;
        }
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(GoOutput, EndOfInputStopsTheSearchAndStillAnswers) {
    UciDriver engine;
    start(engine);
    engine.send("position startpos");
    engine.send("go infinite");
    engine.read_until("info depth 3", 5000);
    engine.close_stdin();
    Lines lines = until_bestmove(engine, 3000);
    ASSERT_FALSE(lines.back().empty());
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Well-known problems with a unique shortest mate for the side to move.
struct MateProblem {
    const char* name;
    const char* fen;
    int moves;
    const char* key;
};

const MateProblem MateProblems[] = {
    {"Morphy, rook sacrifice", "kbK5/pp6/1P6/8/8/8/8/R7 w - - 0 1", 2, "a1a6"},
    {"Legal's mate", "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2, "d5f6"},
    {"Opera game finish", "4kb1r/p2n1ppp/4q3/4p1B1/4P3/1Q6/PPP2PPP/2KR4 w k - 1 17", 2, "b3b8"},
    {"Discovered check on the long diagonal", "r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3, ""},
    {"Philidor's legacy", "3r3k/6pp/8/6N1/2Q5/8/6PP/6K1 w - - 0 1", 4, "g5f7"},
    {"Two rooks on the edge", "8/8/8/8/8/8/4k3/RR4K1 w - - 0 1", 4, ""},
    {"Queen and king against king", "8/8/8/8/8/8/2k5/K6Q w - - 0 1", 5, ""},
};

// With several lines the mate is the first line's, not the last searched one's:
// the search ends once it is found instead of running to the depth limit.
TEST(MateSearchLines, GoMateEndsWithSeveralLines) {
    const MateProblem& problem = MateProblems[4];
    UciDriver engine;
    start(engine);
    engine.send("setoption name MultiPV value 3");
    engine.send(std::string("position fen ") + problem.fen);
    engine.send("go mate " + std::to_string(problem.moves));
    const Lines lines = until_bestmove(engine, 20000);
    ASSERT_FALSE(lines.back().empty()) << "no bestmove within 20 s";
    EXPECT_EQ(bestmove_of(lines), problem.key);
}

class MateSearch : public testing::TestWithParam<MateProblem> {};

TEST_P(MateSearch, GoMateAndGoDepthReportTheMate) {
    const MateProblem& problem = GetParam();
    const std::string mate = "mate " + std::to_string(problem.moves);
    UciDriver engine;
    start(engine);
    engine.send(std::string("position fen ") + problem.fen);

    engine.send("go mate " + std::to_string(problem.moves));
    Lines lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty()) << problem.name;
    EXPECT_EQ(score_of(last_pv_info(lines)), mate) << problem.name;
    if (*problem.key) {
        EXPECT_EQ(bestmove_of(lines), problem.key) << problem.name;
    }
    const std::string mate_move = bestmove_of(lines);

    engine.send("ucinewgame");
    engine.send("go depth " + std::to_string(6 * problem.moves));
    lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty()) << problem.name;
    const std::string info = last_pv_info(lines);
    EXPECT_EQ(score_of(info), mate) << problem.name;
    // The line ends in the mate: one attacker move more than defender moves.
    const size_t pv_length = pv_of(info).size();
    EXPECT_TRUE(pv_length % 2 == 1 && pv_length <= size_t(2 * problem.moves - 1)) << info;
    if (*problem.key) {
        EXPECT_EQ(bestmove_of(lines), problem.key) << problem.name;
    }

    // After the move chosen by the mate search the defender sees itself
    // mated one move sooner.
    engine.send("ucinewgame");
    engine.send(std::string("position fen ") + problem.fen + " moves " + mate_move);
    engine.send("go depth " + std::to_string(6 * problem.moves));
    lines = until_bestmove(engine);
    ASSERT_FALSE(lines.back().empty()) << problem.name;
    EXPECT_EQ(score_of(last_pv_info(lines)), "mate -" + std::to_string(problem.moves - 1)) << problem.name;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Problems, MateSearch, testing::ValuesIn(MateProblems),
                         [](const testing::TestParamInfo<MateProblem>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });
