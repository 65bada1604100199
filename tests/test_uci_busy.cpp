// End-to-end tests of commands that meet a running search: each ends it with its bestmove, never hangs the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/uci_driver.h"

using orvane::test::field;
using orvane::test::UciDriver;

namespace {

using Lines = std::vector<std::string>;

// One case: the lines of a script run against a fresh engine, and how many
// bestmove lines the whole run prints (-1: not counted). A script line is
// sent to the engine unless it is a step:
//   ~N                wait N ms
//   ?readyok N        a readyok within N ms
//   ?bestmove N ...   a bestmove within N ms; options after the time:
//                     in=m1,m2  the move is one of these
//                     searched  the last pv line before it is a real search
//                               ending in that move (depth >= 1, nodes >= 2)
//                     maxdepth=D no info line before it is deeper than D
//   !bestmove N       no bestmove within N ms
//   ?line N text      a line beginning with text within N ms
//   !line text        (checked at the end) no line begins with text
//   ^                 close the engine's input
//   ?exit N           the program ends with status 0 within N ms
struct Case {
    const char* name;
    Lines script;
    int bestmoves;
};

Lines split(const std::string& text, char sep) {
    Lines parts;
    std::string part;
    std::istringstream is(text);
    while (std::getline(is, part, sep))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// Every output line read so far, and which of them a step has used.
struct Output {
    UciDriver& engine;
    Lines seen;
    std::vector<bool> used;

    // Index of the first unused line beginning with `prefix`, reading more
    // output for at most `timeout_ms`; -1 when none came.
    int find(const std::string& prefix, int timeout_ms) {
        for (size_t i = 0; i < seen.size(); ++i)
            if (!used[i] && starts(seen[i], prefix))
                return int(i);
        bool found = false;
        Lines more = engine.read_until(prefix, timeout_ms, &found);
        for (const std::string& line : more) {
            seen.push_back(line);
            used.push_back(false);
        }
        return found ? int(seen.size() - 1) : -1;
    }
};

void check_bestmove(const Output& out, int at, const Lines& options, const std::string& where) {
    const std::string move = field(out.seen[size_t(at)], "bestmove");
    EXPECT_NE(move, "(none)") << where;
    int from = at - 1;
    while (from >= 0 && !starts(out.seen[size_t(from)], "bestmove"))
        --from;
    for (const std::string& option : options) {
        if (starts(option, "in=")) {
            const Lines allowed = split(option.substr(3), ',');
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), move), allowed.end()) << where << ": " << move;
        } else if (option == "searched") {
            std::string info;
            for (int i = at - 1; i > from && info.empty(); --i)
                if (starts(out.seen[size_t(i)], "info depth") && out.seen[size_t(i)].find(" pv ") != std::string::npos)
                    info = out.seen[size_t(i)];
            ASSERT_FALSE(info.empty()) << where << ": no pv line before the bestmove";
            EXPECT_GE(std::stoi(field(info, "depth")), 1) << where << ": " << info;
            EXPECT_GE(std::stoll(field(info, "nodes")), 2) << where << ": " << info;
            EXPECT_EQ(field(info, "pv"), move) << where << ": " << info;
        } else if (starts(option, "maxdepth=")) {
            const int max_depth = std::stoi(option.substr(9));
            for (int i = at - 1; i > from; --i) {
                if (starts(out.seen[size_t(i)], "info depth")) {
                    EXPECT_LE(std::stoi(field(out.seen[size_t(i)], "depth")), max_depth)
                        << where << ": " << out.seen[size_t(i)];
                }
            }
        } else {
            ADD_FAILURE() << "unknown option " << option;
        }
    }
}

void run_case(const Case& c) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    Output out{engine, {}, {}};
    Lines forbidden;
    bool exited = false;
    for (size_t n = 0; n < c.script.size(); ++n) {
        const std::string& step = c.script[n];
        const std::string where = "step " + std::to_string(n + 1) + " (" + step + ")";
        std::istringstream is(step);
        std::string kind;
        is >> kind;
        int ms = 0;
        if (kind == "?readyok" || kind == "?bestmove" || kind == "!bestmove" || kind == "?line" || kind == "?exit")
            is >> ms;
        std::string rest;
        std::getline(is >> std::ws, rest);

        if (starts(step, "~")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(1))));
        } else if (kind == "?readyok" || kind == "?line") {
            const std::string prefix = kind == "?readyok" ? "readyok" : rest;
            const int at = out.find(prefix, ms);
            ASSERT_GE(at, 0) << where << ": nothing in time";
            out.used[size_t(at)] = true;
        } else if (kind == "?bestmove") {
            const int at = out.find("bestmove", ms);
            ASSERT_GE(at, 0) << where << ": no bestmove in time";
            out.used[size_t(at)] = true;
            check_bestmove(out, at, split(rest, ' '), where);
        } else if (kind == "!bestmove") {
            EXPECT_LT(out.find("bestmove", ms), 0) << where << ": answered too early";
        } else if (kind == "!line") {
            forbidden.push_back(rest);
        } else if (kind == "^") {
            engine.close_stdin();
        } else if (kind == "?exit") {
            ASSERT_EQ(engine.wait_exit(ms), 0) << where;
            exited = true;
        } else {
            ASSERT_TRUE(engine.send(step)) << where;
        }
    }
    if (!exited) {
        engine.send("quit");
        ASSERT_EQ(engine.wait_exit(5000), 0) << "quit at the end";
    }
    for (const std::string& line : engine.read_all(1000)) {
        out.seen.push_back(line);
        out.used.push_back(false);
    }
    int bestmoves = 0;
    for (const std::string& line : out.seen) {
        bestmoves += starts(line, "bestmove");
        for (const std::string& prefix : forbidden)
            EXPECT_FALSE(starts(line, prefix)) << line;
    }
    if (c.bestmoves >= 0) {
        EXPECT_EQ(bestmoves, c.bestmoves);
    }
}

// One case to a line, so the table reads as a list of sessions.
// clang-format off
const Case Cases[] = {
    // A command that needs an idle engine ends the running search first; its
    // bestmove comes, and the loop goes on reading.
    {"InfiniteThenUcinewgame", {"go infinite", "~300", "ucinewgame", "isready", "?readyok 2000", "?bestmove 2000 searched"}, 1},
    {"InfiniteThenGo", {"go infinite", "~300", "go depth 3", "?bestmove 2000 searched", "?bestmove 5000 searched", "isready", "?readyok 2000"}, 2},
    {"InfiniteThenHash", {"go infinite", "~300", "setoption name Hash value 8", "isready", "?readyok 2000", "?bestmove 2000 searched"}, 1},
    {"InfiniteThenThreads", {"go infinite", "~300", "setoption name Threads value 2", "isready", "?readyok 2000", "?bestmove 2000 searched", "go depth 4", "?bestmove 5000"}, 2},
    {"InfiniteThenClearHash", {"go infinite", "~300", "setoption name Clear Hash", "isready", "?readyok 2000", "?bestmove 2000 searched"}, 1},
    {"InfiniteThenFullDepthThreads", {"go infinite", "~300", "setoption name Full depth threads value 1", "isready", "?readyok 2000", "?bestmove 2000"}, 1},
    {"InfiniteThenPerft", {"go infinite", "~300", "go perft 3", "?bestmove 2000 searched", "?line 5000 Nodes searched: 8902"}, 1},
    {"InfiniteThenBench", {"go infinite", "~300", "bench 16 1 2", "?bestmove 2000 searched", "isready", "?readyok 20000"}, -1},
    {"PonderThenUcinewgame", {"setoption name Ponder value true", "go ponder wtime 5000 btime 5000", "~300", "ucinewgame", "isready", "?readyok 2000", "?bestmove 2000"}, 1},
    {"PonderMissThenGo", {"setoption name Ponder value true", "position startpos moves e2e4 e7e5", "go ponder wtime 5000 btime 5000", "~300", "position startpos moves e2e4 c7c5", "go depth 3", "?bestmove 2000", "?bestmove 5000"}, 2},
    {"PonderThenHash", {"go ponder depth 3", "~300", "setoption name Hash value 4", "isready", "?readyok 2000", "?bestmove 2000 searched"}, 1},
    {"IsreadyDuringInfinite", {"go infinite", "~200", "isready", "?readyok 500", "!bestmove 300", "stop", "?bestmove 2000 searched"}, 1},
    {"EndOfInputDuringInfinite", {"go infinite", "~200", "^", "?bestmove 2000 searched", "?exit 3000"}, 1},
    {"EndOfInputDuringPonder", {"go ponder", "~200", "^", "?bestmove 2000 searched", "?exit 3000"}, 1},
    {"QuitDuringPonder", {"go ponder infinite", "~200", "quit", "?bestmove 2000 searched", "?exit 3000"}, 1},
    // A mate found while pondering or analysing infinitely is answered only
    // after ponderhit or stop.
    {"PonderedMateWaitsForPonderhit", {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go ponder mate 1", "!bestmove 500", "ponderhit", "?bestmove 2000 in=a1a8"}, 1},
    {"InfiniteMateWaitsForStop", {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go infinite mate 1", "!bestmove 500", "stop", "?bestmove 2000 in=a1a8"}, 1},
    {"TimedMateEndsAtOnce", {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go mate 1", "?bestmove 2000 in=a1a8"}, 1},

    // Depth 1 is always searched before a stop, a limit or a budget ends the search.
    {"StopRightAfterGo", {"go", "stop", "?bestmove 2000 searched"}, 1},
    {"GoStopLoops", {"go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched", "go", "stop", "?bestmove 2000 searched"}, 10},
    {"EndOfInputRightAfterGo", {"position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go depth 8", "^", "?bestmove 3000 in=a1a8", "?exit 3000"}, 1},
    {"NoClockForTheSideToMove", {"go btime 1000", "?bestmove 2000 searched"}, 1},
    {"NegativeClock", {"go wtime -1000", "?bestmove 2000 searched"}, 1},
    {"NegativeMovetime", {"go movetime -1", "?bestmove 2000 searched"}, 1},
    {"NegativeNodes", {"go nodes -5", "?bestmove 2000 searched"}, 1},
    {"NegativeDepth", {"go depth -3", "?bestmove 2000 searched maxdepth=1"}, 1},

    // Zero clocks move after depth 1; numbers too large are held at the largest value.
    {"ZeroClocksWithIncrement", {"go wtime 0 btime 0 winc 100 binc 100", "?bestmove 2000 searched"}, 1},
    {"HugeClockSearchesUntilStop", {"go wtime 99999999999999999999 btime 99999999999999999999", "!bestmove 500", "stop", "?bestmove 2000 searched"}, 1},
    {"HugeClockAndMovetime", {"go wtime 99999999999999999999 movetime 200", "?bestmove 2000 searched"}, 1},

    // searchmoves ends at the next keyword and leaves out what is not a legal move.
    {"SearchmovesThenDepth", {"go searchmoves a2a3 depth 5", "?bestmove 5000 in=a2a3 maxdepth=5"}, 1},
    {"SearchmovesWithoutALegalMove", {"go searchmoves e2e5 depth 5", "?bestmove 5000 searched maxdepth=5"}, 1},
    {"SearchmovesThenClock", {"go searchmoves g1f3 zz9 e2e5 b1c3 wtime 1000 btime 1000", "?bestmove 3000 in=g1f3,b1c3"}, 1},

    // The strength limit lowers a requested depth, never raises it.
    {"LimitStrengthKeepsDepthOne", {"setoption name UCI_LimitStrength value true", "go depth 1", "?bestmove 3000 maxdepth=1"}, 1},
    {"LimitStrengthLowersDepth", {"setoption name UCI_LimitStrength value true", "setoption name UCI_Elo value 1350", "go depth 20", "?bestmove 10000 maxdepth=4"}, 1},

    // The random bonus of "Opening variety" leaves mate scores alone: here
    // both allowed moves are mated at once, and the search still ends.
    {"OpeningVarietyOnAMateScore", {"setoption name Opening variety value 37", "position startpos moves b2b4 a7a6 a2a4 e7e6 c1a3 g7g6 a4a5 f8c5 g2g4 d8f6", "go searchmoves c2c4 a3b2 depth 6", "?bestmove 5000 in=c2c4,a3b2"}, 1},

    // go perft ends on stop and on quit.
    {"PerftStops", {"go perft 7", "~300", "stop", "isready", "?readyok 1000", "?line 1000 info string perft stopped", "go perft 3", "?line 5000 Nodes searched: 8902"}, 0},
    {"PerftQuits", {"go perft 7", "~300", "quit", "?exit 2000", "!line Nodes searched"}, 0},
};
// clang-format on

// Names the case in test listings instead of printing its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BusyEngine : public testing::TestWithParam<Case> {};

TEST_P(BusyEngine, AnswersAndNeverHangs) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sequences, BusyEngine, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
