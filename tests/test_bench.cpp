// End-to-end tests of the bench and compiler commands through the engine program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/uci_driver.h"

using orvane::test::UciDriver;

namespace {

// Runs the engine as a child process, with bench either on its command line or sent over its
// standard input, and checks what comes back on the pipes. Progress lines and totals arrive on
// standard error, search output such as bestmove on standard output. For a command-line bench,
// run_bench waits for the exit and hands the collected error text to parse_report. Tests that keep
// the engine alive gather the same text with bench_errors, which stops at the last total, and send
// quit afterwards. UciDriver keeps what it has drained, so output can still be read after the
// child has ended.
struct BenchReport {
    int exit_status = -1;
    std::string errors;  // everything written to standard error
    // Stays -1 when the totals line is absent, which keeps a missing report apart from the genuine
    // 0 of an eval bench.
    long long nodes = -1;
    int positions = 0;  // "Position: i/n" progress lines
};

// Takes the first occurrence of `label` and gives -1 when there is none. A label followed by
// something that is no number makes std::stoll throw, which fails the test.
long long number_after(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    // std::stoll stops at the first character that is no digit, so the lines after the number need
    // no cutting off.
    return std::stoll(text.substr(at + label.size()));
}

BenchReport parse_report(int status, const std::string& errors) {
    BenchReport report;
    report.exit_status = status;
    report.errors = errors;
    // The newline in front ties the label to the start of a line, so some line has to come before
    // the totals.
    report.nodes = number_after(errors, "\nNodes searched  : ");
    std::istringstream is(errors);
    std::string line;
    // rfind with position 0 can match only at the start of the line, so the comparison is a prefix
    // test that adds 1 or 0.
    while (std::getline(is, line))
        report.positions += line.rfind("Position: ", 0) == 0;
    return report;
}

// Runs the program with bench and `arguments` on its command line.
BenchReport run_bench(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"bench"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    UciDriver engine(args);
    EXPECT_TRUE(engine.started());
    // wait_exit drains the pipes while it waits, so a long report cannot fill a pipe and block the
    // engine. A time-out gives -1, which the callers' check for status 0 reports.
    int status = engine.wait_exit(120000);
    return parse_report(status, engine.error_text());
}

// Standard error up to the bench's last total line, read for at most
// `timeout_ms`; empty when the totals did not come.
std::string bench_errors(UciDriver& engine, int timeout_ms) {
    using namespace std::chrono;
    std::string text;
    // One fixed deadline covers the whole report. Each read below gets just the time left, so many
    // slow lines cannot add up to more than `timeout_ms`.
    const auto end = steady_clock::now() + milliseconds(timeout_ms);
    for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
        std::optional<std::string> line = engine.read_error_line(int(duration_cast<milliseconds>(end - now).count()));
        if (!line)
            continue;
        // read_error_line strips the newline. It is put back because parse_report looks for a
        // label that begins with one.
        text += *line + "\n";
        if (line->rfind("Nodes/second    : ", 0) == 0)
            return text;
    }
    return "";
}

}  // namespace

TEST(Bench, SingleThreadNodeCountIsTheSameOnEveryRun) {
    // The order is hash size, threads, limit, positions, limit type and evaluation: 16, one
    // thread, depth 7 on the built-in positions.
    const std::vector<std::string> arguments = {"16", "1", "7", "default", "depth", "classical"};
    BenchReport first = run_bench(arguments);
    BenchReport second = run_bench(arguments);
    ASSERT_EQ(first.exit_status, 0) << first.errors;
    ASSERT_EQ(second.exit_status, 0) << second.errors;
    EXPECT_EQ(first.positions, 47);
    EXPECT_NE(first.errors.find("\nPosition: 47/47 ("), std::string::npos);
    // 47 positions to depth 7 give a floor of 329, one node for each depth of each position.
    EXPECT_GT(first.nodes, 47 * 7);
    EXPECT_EQ(first.nodes, second.nodes);

    // The report's four lines follow an empty line, with the rate derived
    // from the other two figures.
    const std::regex report(
        "\n\n===========================\nTotal time \\(ms\\) : ([0-9]+)\nNodes searched  : ([0-9]+)\n"
        "Nodes/second    : ([0-9]+)\n$");
    std::smatch m;
    // The pattern ends in `$`, so nothing may follow the rate line. The three groups are time,
    // nodes and rate, in that order.
    ASSERT_TRUE(std::regex_search(first.errors, m, report)) << first.errors.substr(first.errors.size() - 300);
    const long long elapsed = std::stoll(m[1]), nodes = std::stoll(m[2]), rate = std::stoll(m[3]);
    EXPECT_GE(elapsed, 1);
    // The rate is rounded down by integer division: 5000 nodes in 300 ms give 16666.
    EXPECT_EQ(rate, nodes * 1000 / elapsed);
}

TEST(Bench, CurrentPositionWithNodeLimitSearchesOnce) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    // Sets the position that the word `current` in the next command refers to.
    engine.send("position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    engine.send("bench 16 1 5000 current nodes classical");
    // The totals are awaited before quit is sent, because a quit that arrives during a bench ends
    // it early.
    const std::string errors = bench_errors(engine, 60000);
    ASSERT_FALSE(errors.empty());
    engine.send("quit");
    int bestmoves = 0;
    // read_all returns once the engine closes its output, so it depends on the quit sent above.
    for (const std::string& line : engine.read_all())
        bestmoves += line.rfind("bestmove ", 0) == 0;
    EXPECT_EQ(bestmoves, 1);
    ASSERT_EQ(engine.wait_exit(), 0);
    BenchReport report = parse_report(0, errors);
    EXPECT_EQ(report.positions, 1);
    EXPECT_NE(report.errors.find("Position: 1/1 (4k3/8/8/8/8/8/4P3/4K3 w - - 0 1)"), std::string::npos)
        << report.errors;
    // A search may run somewhat past its node limit before it stops, so the count is checked
    // against a range of 5000 to 8000.
    EXPECT_GE(report.nodes, 5000);
    EXPECT_LE(report.nodes, 8000);
}

TEST(Bench, PerftLimitCountsTheMoveTree) {
    BenchReport report = run_bench({"16", "1", "4", "current", "perft"});
    ASSERT_EQ(report.exit_status, 0) << report.errors;
    EXPECT_EQ(report.positions, 1);
    // The known number of move sequences of length 4 from the starting position. No position
    // command was given, so `current` means that one.
    EXPECT_EQ(report.nodes, 197281);
}

TEST(Bench, EvalLimitTypePrintsEachEvaluationAndCountsNoNodes) {
    UciDriver engine({"bench", "16", "1", "13", "default", "eval", "classical"});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.wait_exit(60000), 0);
    BenchReport report = parse_report(0, engine.error_text());
    EXPECT_EQ(report.positions, 47);
    // Zero, not -1: the totals are still printed although nothing was searched.
    EXPECT_EQ(report.nodes, 0);
    int evaluations = 0;
    // The engine has already exited. Its standard output was buffered by wait_exit and is read
    // from there.
    for (const std::string& line : engine.read_all(1000))
        evaluations += line.rfind("Final evaluation", 0) == 0;
    EXPECT_EQ(evaluations, 47);
}

TEST(Compiler, DescribesThisBuild) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    // Without this the banner would become lines[0] and shift each index below by one.
    engine.read_line();  // banner
    engine.send("compiler");
    engine.send("isready");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("readyok", 5000, &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(lines.size(), 6u);  // empty line, three lines, the final line break, readyok
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("Compiled by g++", 0), 0u) << lines[1];
    // The word size and the macros below are those this test was compiled with, so the test and
    // the engine must be built with the same flags. The order of the additions matters because the
    // line is compared whole.
    std::string settings =
        sizeof(void*) == 8 ? "Compilation settings include:  64bit SSE2" : "Compilation settings include:  32bit MMX";
#if defined(__AVX2__)
    settings += " AVX2";
#endif
#if defined(__BMI2__)
    settings += " BMI2";
#endif
#if defined(__POPCNT__)
    settings += " POPCNT";
#endif
#if defined(ORVANE_PEXT)
    settings += " PEXT";
#endif
    EXPECT_EQ(lines[2], settings);
    EXPECT_EQ(lines[3].rfind("__VERSION__ macro expands to: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Arguments that cannot make a bench that ends by itself get one info string
// and no bench, and the engine goes on; on the command line too, where the
// program then ends normally.
TEST(Bench, BadArgumentsAreRefusedAndTheEngineGoesOn) {
    // A directory stands in for a positions file in the last case: the path exists but holds no
    // lines to read.
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::vector<std::string> cases = {
        "16 1 0",
        "16 1 0 default movetime",
        "16 1 0 default nodes",
        "16 1 -2 default depth",
        "16 1 five",
        "16 1 1 default infinite",
        "16 1 1 default ponder",
        "16 1 1 default wtime",
        "x y z w",
        "0 1 1",
        "16 0 1",
        "16 513 1",
        "16.5 1 1",
        "16 1 2 /nonexistent/file",
        "16 1 2 " + folder,
    };
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.read_line();  // banner
    for (const std::string& arguments : cases) {
        engine.send("bench " + arguments);
        // readyok marks the end of the replies to the bench command, so exactly two lines mean one
        // info string and no search output.
        engine.send("isready");
        bool found = false;
        std::vector<std::string> lines = engine.read_until("readyok", 5000, &found);
        ASSERT_TRUE(found) << arguments;
        ASSERT_EQ(lines.size(), 2u) << arguments;
        EXPECT_EQ(lines[0].rfind("info string ", 0), 0u) << arguments << ": " << lines[0];
    }
    engine.send("go depth 1");
    bool found = false;
    engine.read_until("bestmove ", 10000, &found);
    EXPECT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
    // Checked after the exit, when standard error is complete. A single progress line would show
    // that one of the refused benches had started.
    EXPECT_EQ(engine.error_text().find("Position: "), std::string::npos);

    UciDriver once({"bench", "16", "1", "2", "/nonexistent/file"});
    ASSERT_TRUE(once.started());
    EXPECT_EQ(once.wait_exit(), 0);
    EXPECT_EQ(once.error_text().find("Position: "), std::string::npos);
}

// A bench reads its input while it runs: isready is answered at once, stop
// ends it with its totals, quit and the end of input end the program, and any
// other command ends it before that command runs.
TEST(Bench, StopQuitAndOtherCommandsEndALongBench) {
    struct Case {
        const char* arguments;
        const char* command;  // "" closes the input
        bool exits;
    } cases[] = {
        {"16 1 5 default mate", "stop", false},
        {"16 1 99", "stop", false},
        {"16 1 99 default depth NNUE", "quit", true},
        {"16 1 2000000000 current nodes", "", true},
        {"16 1 99", "go depth 1", false},
        {"16 1 99", "position startpos moves e2e4", false},
    };
    for (const Case& c : cases) {
        UciDriver engine;
        ASSERT_TRUE(engine.started());
        engine.send(std::string("bench ") + c.arguments);
        // Waits for the first progress line so that the commands below reach a bench that is
        // already running. This line is taken from the buffer and is missing from what
        // bench_errors returns, where only emptiness matters.
        ASSERT_TRUE(engine.read_error_line(10000).has_value()) << c.arguments;  // the first position began
        engine.send("isready");
        bool found = false;
        engine.read_until("readyok", 2000, &found);
        EXPECT_TRUE(found) << c.arguments << ": isready during the bench";
        if (*c.command)
            engine.send(c.command);
        else
            engine.close_stdin();
        // The totals must come within 3 seconds even for quit and end of input, so the engine
        // prints them before it exits.
        EXPECT_FALSE(bench_errors(engine, 3000).empty()) << c.arguments << ", " << c.command << ": no totals";
        if (c.exits) {
            EXPECT_EQ(engine.wait_exit(3000), 0) << c.arguments << ", " << c.command;
            continue;
        }
        // Shows that the engine still takes commands after the interrupted bench.
        engine.send("go depth 1");
        found = false;
        engine.read_until("bestmove ", 5000, &found);
        EXPECT_TRUE(found) << c.arguments << ", " << c.command;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(3000), 0) << c.arguments << ", " << c.command;
    }
}
