// End-to-end tests of the bench and compiler commands through the engine program.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/uci_driver.h"

using orvane::test::UciDriver;

namespace {

// Runs the engine program and checks the text it prints, mostly the bench report on standard
// error. parse_report turns an exit status and that text into a BenchReport, where -1 nodes means
// that the label was not found. Tests that need only the report put bench on the command line
// through run_bench; the others hold their own driver, to send commands first or to read standard
// output as well. The error text is taken after wait_exit, which is what collects it from the
// pipe.
struct BenchReport {
    int exit_status = -1;
    std::string errors;  // everything written to standard error
    long long nodes = -1;
    int positions = 0;  // "Position: i/n" progress lines
};

long long number_after(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    // stoll skips leading blanks and stops at the first non-digit, so text running on into the
    // next line does no harm. A label with no number after it throws.
    return std::stoll(text.substr(at + label.size()));
}

BenchReport parse_report(int status, const std::string& errors) {
    BenchReport report;
    report.exit_status = status;
    report.errors = errors;
    // The leading newline ties the label to the start of a line.
    report.nodes = number_after(errors, "\nNodes searched  : ");
    std::istringstream is(errors);
    std::string line;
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
    // A time-out gives -1, which fails the callers' check for exit status 0.
    int status = engine.wait_exit(120000);
    return parse_report(status, engine.error_text());
}

}  // namespace

// Each run is a fresh process, so no hash table or other state from the first can influence the
// second.
TEST(Bench, SingleThreadNodeCountIsTheSameOnEveryRun) {
    const std::vector<std::string> arguments = {"16", "1", "7", "default", "depth", "classical"};
    BenchReport first = run_bench(arguments);
    BenchReport second = run_bench(arguments);
    ASSERT_EQ(first.exit_status, 0) << first.errors;
    ASSERT_EQ(second.exit_status, 0) << second.errors;
    EXPECT_EQ(first.positions, 47);
    EXPECT_NE(first.errors.find("\nPosition: 47/47 ("), std::string::npos);
    // The floor is 329 nodes, which rules out a run that hardly searched.
    EXPECT_GT(first.nodes, 47 * 7);
    EXPECT_EQ(first.nodes, second.nodes);

    // The report's four lines follow an empty line, with the rate derived
    // from the other two figures.
    const std::regex report(
        "\n\n===========================\nTotal time \\(ms\\) : ([0-9]+)\nNodes searched  : ([0-9]+)\n"
        "Nodes/second    : ([0-9]+)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.errors, m, report)) << first.errors.substr(first.errors.size() - 300);
    const long long elapsed = std::stoll(m[1]), nodes = std::stoll(m[2]), rate = std::stoll(m[3]);
    EXPECT_GE(elapsed, 1);
    // The division drops the remainder: 50000 nodes in 30 ms must be reported as 1666666.
    EXPECT_EQ(rate, nodes * 1000 / elapsed);
}

TEST(Bench, CurrentPositionWithNodeLimitSearchesOnce) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    engine.send("bench 16 1 5000 current nodes classical");
    // The answer to this marks the end of the bench output, so the lines read up to it hold every
    // bestmove of the run.
    engine.send("isready");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("readyok", 60000, &found);
    ASSERT_TRUE(found);
    int bestmoves = 0;
    for (const std::string& line : lines)
        bestmoves += line.rfind("bestmove ", 0) == 0;
    EXPECT_EQ(bestmoves, 1);
    engine.send("quit");
    ASSERT_EQ(engine.wait_exit(), 0);
    // The status can be given as 0 because the assertion above has just established it.
    BenchReport report = parse_report(0, engine.error_text());
    EXPECT_EQ(report.positions, 1);
    EXPECT_NE(report.errors.find("Position: 1/1 (4k3/8/8/8/8/8/4P3/4K3 w - - 0 1)"), std::string::npos)
        << report.errors;
    EXPECT_GE(report.nodes, 5000);
    // A search may overrun its node limit before it stops, so up to 3000 extra nodes are accepted.
    EXPECT_LE(report.nodes, 8000);
}

TEST(Bench, PerftLimitCountsTheMoveTree) {
    BenchReport report = run_bench({"16", "1", "4", "current", "perft"});
    ASSERT_EQ(report.exit_status, 0) << report.errors;
    EXPECT_EQ(report.positions, 1);
    // This is the known count of move sequences four plies deep from the start position, after 20,
    // 400 and 8902 for the shallower depths.
    EXPECT_EQ(report.nodes, 197281);
}

TEST(Bench, EvalLimitTypePrintsEachEvaluationAndCountsNoNodes) {
    // run_bench would discard standard output along with its driver, and the evaluations are
    // counted there.
    UciDriver engine({"bench", "16", "1", "13", "default", "eval", "classical"});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.wait_exit(60000), 0);
    BenchReport report = parse_report(0, engine.error_text());
    EXPECT_EQ(report.positions, 47);
    EXPECT_EQ(report.nodes, 0);
    int evaluations = 0;
    // Reading still works after the exit: lines buffered by wait_exit come first, then whatever is
    // left in the pipe.
    for (const std::string& line : engine.read_all(1000))
        evaluations += line.rfind("Final evaluation", 0) == 0;
    EXPECT_EQ(evaluations, 47);
}

TEST(Compiler, DescribesThisBuild) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    // If the banner stayed unread it would become lines[0] and shift every index checked below.
    engine.read_line();  // banner
    engine.send("compiler");
    engine.send("isready");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("readyok", 5000, &found);
    ASSERT_TRUE(found);
    // A fatal check, because the indexing below relies on six lines.
    ASSERT_EQ(lines.size(), 6u);  // empty line, three lines, the final line break, readyok
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("Compiled by g++", 0), 0u) << lines[1];
    // The expected text follows the macros this test is compiled with, so test and engine must be
    // built with the same flags. The whole line is compared, so the order of the additions
    // matters.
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
