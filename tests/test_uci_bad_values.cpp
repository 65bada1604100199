// Bad option values, malformed input and settings changed during a search, through the engine program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "support/network_files.h"
#include "support/syzygy_files.h"
#include "support/uci_driver.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::UciDriver;
using Lines = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

using orvane::test::SyzygyDir;
const std::string DefaultNet = orvane::nnue::DefaultNetworkName;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A folder of network files, good and damaged, made once for all tests.
struct NetworkFiles {
    fs::path dir;
    std::string other;  // a valid network other than the built-in one

    NetworkFiles() {
        dir = fs::temp_directory_path() / ("orvane_bad_values_" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string good(reinterpret_cast<const char*>(orvane::nnue::embedded_network_data()),
                               orvane::nnue::embedded_network_size());
        write("empty.nnue", "");
        write("truncated.nnue", good.substr(0, good.size() / 2));
        write("oversized.nnue", good + "x");
        // The same damage to a HalfKP file, whatever format the built-in network has.
        const std::string halfkp = orvane::test::file_bytes(orvane::test::HalfKPNetworkFile);
        EXPECT_FALSE(halfkp.empty());
        write("truncated-halfkp.nnue", halfkp.substr(0, halfkp.size() / 2));
        write("oversized-halfkp.nnue", halfkp + "x");
        std::mt19937 rng(33);
        std::string noise(100000, '\0');
        for (char& ch : noise)
            ch = char(rng());
        write("random.nnue", noise);
        other = (dir / "other.nnue").string();
        EXPECT_EQ(std::system((std::string(ORVANE_WRITE_NETWORK) + " " + other + " 4242 random").c_str()), 0);
    }
    ~NetworkFiles() { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out << bytes;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

NetworkFiles& files() {
    static NetworkFiles f;
    return f;
}

// The error lines of a network that failed to load, and the line of the one in force.
Lines network_errors(const std::string& file, const std::string& in_force) {
    return {
        "info string ERROR: If the UCI option \"Use NNUE\" is set to true, network evaluation parameters "
        "compatible with the engine must be available.",
        "info string ERROR: The option is set to true, but the network file " + file + " was not loaded successfully.",
        "info string ERROR: The UCI option EvalFile might need to specify the full path, including the directory "
        "name, to the network file.",
        "info string ERROR: The default net can be downloaded from: https://orvane-chess.org/api/nn/" + DefaultNet,
        "info string ERROR: The engine goes on with the network " + in_force + ".",
        "info string NNUE evaluation using " + in_force + " enabled"};
}

// The parts of the info lines that the search decides (not its speed).
Lines search_trace(const Lines& lines) {
    Lines trace;
    for (const std::string& line : lines) {
        if (starts_with(line, "bestmove")) {
            trace.push_back(line);
            continue;
        }
        if (!starts_with(line, "info depth"))
            continue;
        std::istringstream is(line);
        std::string token, kept;
        while (is >> token) {
            if (token == "nps" || token == "time" || token == "hashfull") {
                is >> token;
                continue;
            }
            kept += token + " ";
        }
        trace.push_back(kept);
    }
    return trace;
}

struct Engine {
    std::unique_ptr<UciDriver> driver;
    explicit Engine(bool limited_memory = false, const std::string& working_dir = "") {
        // Under a 1 GB address-space limit the engine runs normally, and
        // tables of hundreds of gigabytes cannot be had on any machine.
        if (limited_memory)
            driver = std::make_unique<UciDriver>(
                std::vector<std::string>{"-c", std::string("ulimit -v 1000000 && exec ") + ORVANE_BINARY}, working_dir,
                "/bin/sh");
        else
            driver = std::make_unique<UciDriver>(std::vector<std::string>{}, working_dir);
        EXPECT_TRUE(driver->started());
        EXPECT_EQ(driver->read_line(), "Orvane 15.1 by the Orvane developers");
    }
    // Sends the commands, then a search from the start position; returns
    // every line up to the bestmove, which must come.
    Lines run(const Lines& commands) {
        for (const std::string& c : commands)
            driver->send(c);
        driver->send("position startpos");
        driver->send("go depth 6");
        bool found = false;
        Lines lines = driver->read_until("bestmove ", 30000, &found);
        EXPECT_TRUE(found);
        return lines;
    }
    // isready is answered and quit ends the program normally.
    void finish() {
        driver->send("isready");
        bool found = false;
        driver->read_until("readyok", 10000, &found);
        EXPECT_TRUE(found);
        driver->send("quit");
        EXPECT_EQ(driver->wait_exit(), 0);
    }
};

// True when `wanted` appear in `lines` in this order (others may come between).
bool in_order(const Lines& lines, const Lines& wanted, std::string& missing) {
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size()) {
            missing = w;
            return false;
        }
        ++at;
    }
    return true;
}

struct Case {
    std::string name;
    Lines commands;
    Lines expected;        // printed in this order before the bestmove
    Lines reference = {};  // commands after which a fresh engine searches the same; none: unchanged engine
    bool limited_memory = false;
    std::function<void(const Lines&)> check = nullptr;
};

void run_case(const Case& c, const std::string& working_dir = "") {
    SCOPED_TRACE(c.name);
    Engine engine(c.limited_memory, working_dir);
    Lines lines = engine.run(c.commands);
    std::string missing;
    EXPECT_TRUE(in_order(lines, c.expected, missing)) << "missing: " << missing;
    if (c.check)
        c.check(lines);
    engine.finish();

    // What was refused changed nothing: the search is that of a fresh engine.
    Engine fresh;
    Lines reference = fresh.run(c.reference);
    EXPECT_EQ(search_trace(lines), search_trace(reference));
    fresh.finish();
}

}  // namespace

TEST(BadValues, NetworkFilesThatFailKeepTheNetworkInForce) {
    const NetworkFiles& f = files();
    const std::string missing = f.path("missing.nnue");
    std::vector<Case> cases;
    for (const std::string& bad :
         {missing, f.dir.string(), f.path("empty.nnue"), f.path("truncated.nnue"), f.path("oversized.nnue"),
          f.path("truncated-halfkp.nnue"), f.path("oversized-halfkp.nnue"), f.path("random.nnue")})
        cases.push_back({bad, {"setoption name EvalFile value " + bad}, network_errors(bad, DefaultNet)});
    // A network loaded from disk stays when the next one fails.
    cases.push_back({"after another network",
                     {"setoption name EvalFile value " + f.other, "setoption name EvalFile value " + missing},
                     network_errors(missing, f.other),
                     {"setoption name EvalFile value " + f.other}});
    // Back to a name that is in force: nothing to report.
    cases.push_back({"back to the built-in one",
                     {"setoption name EvalFile value " + missing, "setoption name EvalFile value " + DefaultNet},
                     {"info string NNUE evaluation using " + DefaultNet + " enabled"},
                     {},
                     false,
                     [](const Lines& lines) {
                         for (const std::string& l : lines)
                             EXPECT_FALSE(starts_with(l, "info string ERROR")) << l;
                     }});
    for (const Case& c : cases)
        run_case(c);
}

TEST(BadValues, InputThatIsRefusedIsReportedAndChangesNothing) {
    const std::string long_name(1000, 'y');
    std::vector<Case> cases = {
        {"debug log in a missing folder",
         {"setoption name Debug Log File value /nonexistent/x"},
         {"info string Unable to open debug log file /nonexistent/x"}},
        {"unknown command with control bytes",
         {std::string("fo\0o\x01 \xff\xfe bar", 12)},
         {"info string Unknown command: fo?o? ?? bar"}},
        {"long unknown command", {long_name}, {"info string Unknown command: " + long_name.substr(0, 100) + "..."}},
        {"unknown option",
         {std::string("setoption name Fo\x7fo value 1"), "setoption name " + long_name + " value 1"},
         {"info string No such option: Fo?o", "info string No such option: " + long_name.substr(0, 100) + "..."}},
        {"FEN text that is no FEN",
         {"position fen k8/8/8/8/8/8/8/K7 w - - 0 1", "position fen 4k3/8/8/8/8/8/8/4K3",
          "position fen 4k3/8/8/8/8/8/8/4K3 x - - 0 1", "position fen 4k3/8/8/8/8/8/8/4K3 w - - -5 1",
          "position fen 4k3/8/8/8/8/8/8/4K3 w - z9 0 1"},
         {"info string Invalid FEN: a rank does not have 8 squares",
          "info string Invalid FEN: the side to move is missing",
          "info string Invalid FEN: the side to move is neither w nor b",
          "info string Invalid FEN: the halfmove clock is not a number from 0 to 100000",
          "info string Invalid FEN: the en passant field is neither - nor a square on the third or sixth rank"}},
    };
    for (const Case& c : cases)
        run_case(c);
}

TEST(BadValues, HashThatCannotBeHadKeepsTheTable) {
    if (Sanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    // Within the option's range in both builds (a 32-bit one offers 2048 MiB).
    const std::string huge = sizeof(void*) == 4 ? "2000" : "200000";
    const std::string failed = "info string Failed to allocate " + huge + "MB for transposition table; it keeps ";
    // After the failure the option reads the size in force, so rebuilding the
    // pool ("Threads") allocates that size again.
    run_case({"Hash beyond the memory",
              {"setoption name Hash value " + huge, "setoption name Threads value 1"},
              {failed + "16MB."},
              {},
              true});
    run_case({"Hash beyond the memory after another size",
              {"setoption name Hash value 32", "setoption name Hash value " + huge, "setoption name Hash value 8"},
              {failed + "32MB."},
              {"setoption name Hash value 8"},
              true});
}

// Threads are refused in the same way: each one reserves its stack and
// tables, and hundreds of them do not fit under the limit.
TEST(BadValues, ThreadsThatCannotBeHadKeepThePool) {
    if (Sanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    run_case({"Threads beyond the memory",
              {"setoption name Threads value 512"},
              {"info string Failed to start 512 search threads; it keeps 1."},
              {},
              true});
    // The count in force before the refusal stays; one that fits is taken after it.
    run_case({"Threads beyond the memory after another count",
              {"setoption name Threads value 3", "setoption name Threads value 400", "setoption name Threads value 1",
               "setoption name Hash value 8"},
              {"info string Failed to start 400 search threads; it keeps 3."},
              {"setoption name Hash value 8"},
              true});
}

TEST(BadValues, EmptyValuesCloseTheLogAndClearTheTablebasePath) {
    const fs::path dir = files().dir / "work";
    fs::create_directories(dir);
    const std::string log = (dir / "log.txt").string();
    run_case({"<empty> closes the debug log",
              {"setoption name Debug Log File value " + log, "setoption name Debug Log File value <empty>",
               "setoption name Debug Log File value <empty>"},
              {}},
             dir.string());
    EXPECT_FALSE(fs::exists(dir / "<empty>"));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), ">> setoption name Debug Log File value <empty>\n");

    REQUIRE_TABLES();
    run_case({"an empty SyzygyPath forgets the tables",
              {"setoption name SyzygyPath value " + SyzygyDir, "position fen 8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "d",
               "setoption name SyzygyPath value", "d"},
              {},
              {},
              false,
              [](const Lines& lines) {
                  int found = 0, probed = 0;
                  for (const std::string& l : lines) {
                      found += starts_with(l, "info string Found ");
                      probed += starts_with(l, "Tablebases WDL: ");
                  }
                  EXPECT_EQ(found, 1);
                  EXPECT_EQ(probed, 1);  // only the first printout
              }});
}

// A network chosen during a search is loaded when the next search starts;
// the running search keeps its network, and no command has to wait.
TEST(BadValues, NetworkChangeDuringASearchWaitsForTheNextSearch) {
    const NetworkFiles& f = files();
    Engine engine;
    UciDriver& d = *engine.driver;
    d.send("go infinite");
    bool found = false;
    d.read_until("info depth 3 ", 20000, &found);
    ASSERT_TRUE(found);
    d.send("setoption name EvalFile value " + f.other);
    d.send("eval");
    Lines lines = d.read_until("info string NNUE evaluation using ", 10000, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "info string NNUE evaluation using " + DefaultNet + " enabled");
    d.send("isready");
    d.read_until("readyok", 2000, &found);
    EXPECT_TRUE(found);
    d.send("stop");
    d.read_until("bestmove ", 10000, &found);
    EXPECT_TRUE(found);

    d.send("go depth 6");
    lines = d.read_until("bestmove ", 30000, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.front(), "info string NNUE evaluation using " + f.other + " enabled");

    // A bad file chosen during a search is refused at the next one.
    d.send("go infinite");
    d.read_until("info depth 3 ", 20000, &found);
    ASSERT_TRUE(found);
    d.send("setoption name EvalFile value " + f.path("truncated.nnue"));
    d.send("stop");
    d.read_until("bestmove ", 10000, &found);
    EXPECT_TRUE(found);
    lines = engine.run({"ucinewgame"});
    std::string missing;
    EXPECT_TRUE(in_order(lines, network_errors(f.path("truncated.nnue"), f.other), missing)) << missing;
    engine.finish();

    // The search after the change is that of an engine that loaded the file at once.
    Engine fresh;
    EXPECT_EQ(search_trace(lines), search_trace(fresh.run({"setoption name EvalFile value " + f.other})));
    fresh.finish();
}

// Paths that name no regular file (a folder, a FIFO, a device) are refused
// before anything opens them: opening a FIFO would wait for a writer and a
// device such as /dev/zero never ends.
TEST(BadValues, SpecialFilesAreRefusedBeforeTheyAreOpened) {
    const fs::path dir = files().dir / "special";
    fs::create_directories(dir);
    // One of each kind under every name a path option may hold.
    auto specials = [&dir](const std::string& stem, const std::string& ext) {
        const std::string folder = (dir / (stem + "_folder" + ext)).string();
        const std::string fifo = (dir / (stem + "_fifo" + ext)).string();
        const std::string device = (dir / (stem + "_device" + ext)).string();
        fs::create_directories(folder);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        fs::create_symlink("/dev/zero", device);
        return Lines{folder, fifo, device};
    };
    const fs::path tables = dir / "tables";
    fs::create_directories(tables);
    Lines table_names;
    std::vector<Case> cases;
    for (const char* code : {"KBvK", "KRvK", "KQvK"})  // in the order of registration
        table_names.push_back((tables / (std::string(code) + ".rtbw")).string());
    fs::create_directories(table_names[0]);
    EXPECT_EQ(mkfifo(table_names[1].c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", table_names[2]);
    Lines refused;
    for (const std::string& t : table_names)
        refused.push_back("info string Not a regular file, not used as a table: " + t);
    refused.push_back("info string Found 0 tablebases");
    cases.push_back({"tablebase files",
                     {"setoption name SyzygyPath value " + tables.string()},
                     refused,
                     {"setoption name SyzygyPath value " + tables.string()}});
    for (const std::string& net : specials("net", ".nnue"))
        cases.push_back({"network " + net, {"setoption name EvalFile value " + net}, network_errors(net, DefaultNet)});
    for (const std::string& log : specials("log", ".txt"))
        cases.push_back({"debug log " + log,
                         {"setoption name Debug Log File value " + log},
                         {"info string Unable to open debug log file " + log}});
    for (const Case& c : cases)
        run_case(c);

    // A bench positions file of these kinds is not read: the engine answers.
    for (const std::string& positions : specials("bench", ".epd")) {
        SCOPED_TRACE(positions);
        UciDriver engine;
        engine.send("bench 16 1 1 " + positions);
        engine.send("isready");
        bool found = false;
        engine.read_until("readyok", 10000, &found);
        if (!found) {
            EXPECT_NE(engine.wait_exit(5000), -1);
        }
    }
}
