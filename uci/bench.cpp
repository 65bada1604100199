// The bench command and the build description.
#include "uci/bench.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/platform.h"
#include "uci/options.h"

namespace orvane::uci {

// Built-in bench entries: FENs (optionally followed by moves) and the option
// lines that switch Chess960 around the one Chess960 position.
const char* const BenchPositions[] = {
    "setoption name UCI_Chess960 value false",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14 moves d4e6",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14 moves g2g4",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1 moves g5g6 f3e3 g6g5 e3f3",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "5rk1/q6p/2p3bR/1pPp1rP1/1P1Pp3/P3B1Q1/1K3P2/R7 w - - 93 90",
    "4rrk1/1p1nq3/p7/2p1P1pp/3P2bp/3Q1Bn1/PPPB4/1K2R1NR w - - 40 21",
    "r3k2r/3nnpbp/q2pp1p1/p7/Pp1PPPP1/4BNN1/1P5P/R2Q1RK1 w kq - 0 16",
    "3Qb1k1/1r2ppb1/pN1n2q1/Pp1Pp1Pr/4P2p/4BP2/4B1R1/1R5K b - - 11 40",
    "4k3/3q1r2/1N2r1b1/3ppN2/2nPP3/1B1R2n1/2R1Q3/3K4 w - - 5 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
    "8/8/8/8/8/6k1/6p1/6K1 w - -",
    "7k/7P/6K1/8/3B4/8/8/8 b - -",
    "setoption name UCI_Chess960 value true",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6",
    "setoption name UCI_Chess960 value false",
};

// The header declares the array without a size, so code outside this file needs this count to walk
// it.
const size_t BenchPositionCount = sizeof(BenchPositions) / sizeof(BenchPositions[0]);

namespace {

// Once the stream has run out, each further call also gets its fallback, so leaving out one
// argument means leaving out those after it.
std::string next_argument(std::istream& in, const char* fallback) {
    std::string token;
    return (in >> token) ? token : std::string(fallback);
}

// Whether text is a whole number from lo to hi.
bool whole_number_in(const std::string& text, int64_t lo, int64_t hi) {
    // The whole text must be consumed: "16x" stops before the end and is refused, as are an empty
    // text, a leading plus sign and a number too large for 64 bits.
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && value >= lo && value <= hi;
}

// Checks a count argument against its option's range (when the table is
// filled); returns the reason it is refused, or "" when it is good.
std::string check_count(const std::string& what, const std::string& option, const std::string& text) {
    // An option absent from the table is checked against 1 to 2147483647 instead, so the function
    // also works before the options are registered.
    const auto it = Options.find(option);
    const int64_t lo = it == Options.end() ? 1 : it->second.min;
    const int64_t hi = it == Options.end() ? std::numeric_limits<int32_t>::max() : it->second.max;
    if (whole_number_in(text, lo, hi))
        return "";
    return what + " " + text + " is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// Limit types a bench can run. With a limit of 1 or more each ends by itself
// on every position (0 would mean no limit at all), except that a mate search
// runs until it finds the mate or a stop comes.
constexpr const char* BenchLimitTypes[] = {"depth", "nodes", "movetime", "perft", "mate", "eval"};

}  // namespace

// Arguments are read by position, checked, and then expanded into plain command lines. "64 2 20"
// means hash 64, two threads and limit 20, with the built-in positions, depth searches and
// alternating evaluation. Nothing is executed here; the caller gets text only.
std::vector<std::string> build_bench_list(const std::string& current_fen, std::istream& arguments, std::string* error) {
    const std::string hash = next_argument(arguments, "16");
    const std::string threads = next_argument(arguments, "1");
    const std::string limit = next_argument(arguments, "13");
    const std::string positions = next_argument(arguments, "default");
    const std::string limit_type = next_argument(arguments, "depth");
    const std::string evaluation = next_argument(arguments, "mixed");

    // Every refusal goes through here, so an empty list is the sign of failure: an accepted bench
    // always holds at least the set-up lines. On success the caller's error string is left
    // untouched.
    auto refuse = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::vector<std::string>{};
    };
    // Hash is checked first and its reason is the one reported when both counts are bad.
    std::string why = check_count("hash", "Hash", hash);
    if (why.empty())
        why = check_count("threads", "Threads", threads);
    if (!why.empty())
        return refuse("Invalid bench argument: " + why);
    if (std::find(std::begin(BenchLimitTypes), std::end(BenchLimitTypes), limit_type) == std::end(BenchLimitTypes))
        return refuse("Invalid bench argument: limit type " + limit_type +
                      " is none of depth, nodes, movetime, perft, mate, eval");
    // Node counts and move times may use the full 64-bit range; the other limits must fit in 32
    // bits.
    const bool wide = limit_type == "nodes" || limit_type == "movetime";
    // An eval bench has no use for the limit, so its text is not checked at all and may be any
    // word.
    if (limit_type != "eval" &&
        !whole_number_in(limit, 1, wide ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max()))
        return refuse("Invalid bench argument: limit " + limit + " is not a whole number of 1 or more");

    // The same line follows every position, for example "go depth 13" when no arguments are given.
    const std::string go_line = limit_type == "eval" ? "eval" : "go " + limit_type + " " + limit;

    std::vector<std::string> entries;
    if (positions == "default") {
        entries.assign(std::begin(BenchPositions), std::end(BenchPositions));
    } else if (positions == "current") {
        entries.push_back(current_fen);
    } else {
        // A folder, FIFO or device is refused before it is opened.
        std::ifstream file;
        // A path that is not a regular file leaves the stream closed, so it ends in the same
        // refusal as a file that fails to open.
        if (platform::is_regular_file(positions))
            file.open(positions);
        if (!file.is_open())
            return refuse("Unable to open file " + positions);
        std::string line;
        // Blank lines are skipped because each would otherwise become a position command without a
        // FEN.
        while (std::getline(file, line))
            if (!line.empty())
                entries.push_back(line);
    }

    std::vector<std::string> list;
    // Threads and hash are set before the new-game reset, so that the reset applies to the sizes
    // this bench asked for.
    list.push_back("setoption name Threads value " + threads);
    list.push_back("setoption name Hash value " + hash);
    list.push_back("ucinewgame");

    // Counts positions, not entries: option lines must not shift the alternation of the mixed
    // mode.
    int searches = 0;
    for (const std::string& entry : entries) {
        // The word is looked for anywhere in the entry, and a match is passed on as it stands,
        // with no go line after it.
        if (entry.find("setoption") != std::string::npos) {
            list.push_back(entry);
            continue;
        }
        // Any other evaluation word adds no option line, so the positions run with whatever
        // setting is in force.
        if (evaluation == "classical")
            list.push_back("setoption name Use NNUE value false");
        else if (evaluation == "NNUE")
            list.push_back("setoption name Use NNUE value true");
        else if (evaluation == "mixed")
            list.push_back(searches % 2 ? "setoption name Use NNUE value true" : "setoption name Use NNUE value false");
        // An entry may carry "moves ..." after its FEN; the position command reads the FEN up to
        // that word and then plays the moves. In mixed mode the first position is run with the
        // network off, the second with it on, and so on.
        list.push_back("position fen " + entry);
        list.push_back(go_line);
        ++searches;
    }
    // The network is switched on at the end in every mode, even after a purely classical bench, so
    // the setting from before the bench is not kept.
    list.push_back("setoption name Use NNUE value true");
    return list;
}

// Only the start of a line is compared, so a position contributes one to the total through its go
// or eval line, while its position line and the option lines add nothing.
int count_bench_searches(const std::vector<std::string>& list) {
    int total = 0;
    for (const std::string& line : list)
        if (line.rfind("go ", 0) == 0 || line.rfind("eval", 0) == 0)
            ++total;
    return total;
}

// The preprocessor picks the parts when this file is compiled, so the text describes the build and
// not the processor it runs on.
std::string build_description() {
    std::ostringstream text;
    text << "\nCompiled by ";
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
    // g++.
    text << "clang++ " << __clang_major__ << '.' << __clang_minor__ << '.' << __clang_patchlevel__;
#elif defined(__GNUC__)
    text << "g++ (GNUC) " << __GNUC__ << '.' << __GNUC_MINOR__ << '.' << __GNUC_PATCHLEVEL__;
#else
    text << "unknown compiler";
#endif
    text << " on " << platform::platform_name();
    text << "\nCompilation settings include: ";
    // The word size is taken from the pointer size: 8 bytes means a 64-bit build.
    text << (sizeof(void*) == 8 ? " 64bit" : " 32bit");
#if defined(__SSE2__)
    // MMX is named only when SSE2 is absent, whereas the checks further down are independent and
    // can each add a name.
    text << " SSE2";
#elif defined(__MMX__)
    text << " MMX";
#endif
    // Builds for a newer processor level name what they use beyond it.
#if defined(__AVX2__)
    text << " AVX2";
#endif
#if defined(__BMI2__)
    text << " BMI2";
#endif
#if defined(__POPCNT__)
    text << " POPCNT";
#endif
#if defined(ORVANE_PEXT)
    // Tested apart from __BMI2__, so the two names can appear separately.
    text << " PEXT";
#endif
#if defined(__VERSION__)
    text << "\n__VERSION__ macro expands to: " << __VERSION__;
#else
    text << "\n__VERSION__ macro expands to: (undefined macro)";
#endif
    text << "\n";
    return text.str();
}

}  // namespace orvane::uci
