// Persisted learning across engine processes: two engines saving into one folder, and engines killed in the middle of
// their searches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "board/state_history.h"
#include "learning/learning.h"
#include "platform/platform.h"
#include "support/experience_files.h"
#include "support/uci_driver.h"

using namespace orvane;
using namespace orvane::learning;
namespace fs = std::filesystem;

namespace {

// Every first move of White and every reply of Black: 400 distinct positions
// after two plies, one per search.
const std::vector<std::string> WhiteMoves = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                             "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                             "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
const std::vector<std::string> BlackMoves = {"a7a6", "a7a5", "b7b6", "b7b5", "c7c6", "c7c5", "d7d6",
                                             "d7d5", "e7e6", "e7e5", "f7f6", "f7f5", "g7g6", "g7g5",
                                             "h7h6", "h7h5", "b8a6", "b8c6", "g8f6", "g8h6"};
constexpr int SearchDepth = 5;

// The record a finished search must leave: its root key and the move it played.
struct Finished {
    Key key;
    Move move;
};

std::string position_command(int n) {
    return "position startpos moves " + WhiteMoves[n / 20 % 20] + " " + BlackMoves[n % 20];
}

// The root of search `n` and the record of its answer `bestmove`.
Finished finished_search(int n, const std::string& bestmove) {
    board::StateHistory states(1);
    board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    for (const std::string& text : {WhiteMoves[n / 20 % 20], BlackMoves[n % 20]}) {
        states.emplace_back();
        pos.apply_move(board::parse_move(pos, text), states.back());
    }
    return Finished{pos.key(), board::parse_move(pos, bestmove)};
}

class LearningProcesses : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane_learning_processes_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Run through a link in the folder, so that the folder holds the files.
        fs::create_symlink(ORVANE_BINARY, file("orvane"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    // An engine with Standard learning, its files loaded.
    std::unique_ptr<test::UciDriver> start() {
        auto engine = std::make_unique<test::UciDriver>(std::vector<std::string>{}, "", file("orvane"));
        EXPECT_TRUE(engine->started());
        engine->send("setoption name Use NNUE value false");
        engine->send("setoption name Persisted learning value Standard");
        ready(*engine);
        return engine;
    }

    static void ready(test::UciDriver& engine) {
        engine.send("isready");
        bool found = false;
        engine.read_until("readyok", 20000, &found);
        EXPECT_TRUE(found);
    }

    // Sends search `n`.
    static void send_search(test::UciDriver& engine, int n) {
        engine.send(position_command(n));
        std::string go = "go depth ";
        go += std::to_string(SearchDepth);
        engine.send(go);
    }
    // The move of the next bestmove line, or "" when none came within `timeout_ms`.
    static std::string read_bestmove(test::UciDriver& engine, int timeout_ms) {
        bool found = false;
        std::vector<std::string> lines = engine.read_until("bestmove", timeout_ms, &found);
        if (!found)
            return "";
        std::istringstream in(lines.back());
        std::string word, move;
        in >> word >> move;
        return move;
    }

    std::vector<ExperienceEntry> read_file(const std::string& name) const {
        return test::read_experience_file(file(name));
    }

    // Every finished search's record is in "experience.bin", as it was found.
    void expect_saved(const std::vector<Finished>& finished) const {
        const std::vector<ExperienceEntry> saved = read_file("experience.bin");
        for (const Finished& f : finished) {
            bool found = false;
            for (const ExperienceEntry& e : saved)
                found = found || (e.key == f.key && e.move == int(f.move) && e.depth == SearchDepth);
            EXPECT_TRUE(found) << "key " << f.key;
        }
        for (const ExperienceEntry& e : saved)
            EXPECT_TRUE(is_valid_entry(e));
    }

    std::string dir;
};

// Two engines in one folder search distinct positions side by side and save
// at the same moments (ucinewgame to both at once, several times, then quit
// to both): the file ends up with the union of their records.
TEST_F(LearningProcesses, TwoEnginesInOneFolderKeepTheUnion) {
    constexpr int Rounds = 5;
    auto a = start();
    auto b = start();
    std::vector<Finished> finished;
    for (int round = 0; round < Rounds; ++round) {
        const int na = 2 * round * 20, nb = na + 20 + 1;  // distinct first moves
        send_search(*a, na);
        send_search(*b, nb);
        const std::string ma = read_bestmove(*a, 30000), mb = read_bestmove(*b, 30000);
        ASSERT_FALSE(ma.empty());
        ASSERT_FALSE(mb.empty());
        finished.push_back(finished_search(na, ma));
        finished.push_back(finished_search(nb, mb));
        a->send("ucinewgame");
        b->send("ucinewgame");
        ready(*a);
        ready(*b);
        expect_saved(finished);
    }
    a->send("quit");
    b->send("quit");
    EXPECT_EQ(a->wait_exit(20000), 0);
    EXPECT_EQ(b->wait_exit(20000), 0);
    expect_saved(finished);
    EXPECT_EQ(read_file("experience.bin").size(), finished.size());
    EXPECT_FALSE(fs::exists(file("experience_new.bin")));
    EXPECT_FALSE(fs::exists(file("experience0.bin")));
}

// An engine killed at random moments of a sequence of searches: after each
// restart, every search that answered before the kill is in the file.
TEST_F(LearningProcesses, KilledEngineKeepsEveryFinishedSearch) {
    constexpr int Kills = 24;
    constexpr int MaxRunMs = 250;  // longest run before a kill
    uint64_t s = 0x9E3779B97F4A7C15ull;
    std::vector<Finished> finished;
    int n = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        auto engine = start();
        expect_saved(finished);
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        const int64_t deadline = platform::now_ms() + int64_t(s % MaxRunMs);
        while (true) {
            const int64_t left = deadline - platform::now_ms();
            if (left <= 0)
                break;
            send_search(*engine, n);
            const std::string move = read_bestmove(*engine, int(left));
            if (move.empty())
                break;
            finished.push_back(finished_search(n, move));
            ++n;
        }
        ++n;  // a search cut by the kill is not searched again
        engine->kill_now();
        engine->wait_exit(5000);
    }
    auto engine = start();
    engine->send("quit");
    EXPECT_EQ(engine->wait_exit(20000), 0);
    expect_saved(finished);
    EXPECT_FALSE(finished.empty());
    EXPECT_FALSE(fs::exists(file("experience_new.bin")));
}

// A search that ends while another engine saves (holding the lock, having
// merged the journal and about to delete it) must not append to that journal:
// here the test plays that engine by the rules of the lock, the engine is
// killed right after its answer, and a later engine finds its record.
TEST_F(LearningProcesses, SearchEndingDuringAnotherSaveKeepsItsRecord) {
    auto b = start();
    platform::FileLock other;
    ASSERT_TRUE(platform::lock_file(file("experience.lock"), 0, other));
    send_search(*b, 7);
    const std::string move = read_bestmove(*b, 30000);
    ASSERT_FALSE(move.empty());
    b->kill_now();
    b->wait_exit(5000);
    // The other engine's save ends: its merged journal goes.
    fs::remove(file("experience_new.bin"));
    platform::unlock_file(other);

    auto c = start();
    c->send("quit");
    EXPECT_EQ(c->wait_exit(20000), 0);
    expect_saved({finished_search(7, move)});
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(fs::exists(file("experience" + std::to_string(i) + ".bin")));
}

// Folders where the files cannot be kept as they should: every run says so
// in an "info string", no run loses its search's record, and no numbered
// files pile up run after run.
TEST_F(LearningProcesses, UnusableFilesAreReportedAndPileNothingUp) {
    struct Case {
        const char* name;
        const char* folder_named;          // a folder under this file's name, or null
        std::vector<std::string> at_load;  // the start of lines printed when learning is switched on
        std::vector<std::string> at_quit;  // likewise, at quit
        bool read_only = false;            // the folder is read-only: nothing can be kept
    };
    const std::vector<Case> cases = {
        {"experience.bin is a folder",
         "experience.bin",
         {"info string Learning: " + file("experience.bin") + " is not a regular file, not read"},
         {"info string Learning: not saved: " + file("experience.bin") + ": "}},
        {"experience.lock is a folder",
         "experience.lock",
         {"info string Learning: the lock " + file("experience.lock") + " cannot be used ("},
         {"info string Learning: not saved: the lock " + file("experience.lock") + " cannot be used ("}},
        {"read-only folder",
         nullptr,
         {"info string Learning: the lock " + file("experience.lock") + " cannot be used (Permission denied)"},
         {"info string Learning: not saved: the lock " + file("experience.lock") + " cannot be used ("},
         true},
    };
    // Root writes into a read-only folder all the same; in a user namespace
    // of its own it is nobody, for whom the folder is read-only.
    const bool as_root = geteuid() == 0;
    const bool can_drop_root = as_root && std::system("unshare -U true > /dev/null 2>&1") == 0;
    auto has_line = [](const std::vector<std::string>& lines, const std::string& start) {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read_only && as_root && !can_drop_root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": running as root without user namespaces\n";
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename() != "orvane")
                fs::remove_all(entry.path());
        if (c.folder_named)
            fs::create_directories(file(c.folder_named));
        if (c.read_only)
            fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        std::vector<Finished> finished;
        for (int run = 0; run < 4; ++run, ++n) {
            test::UciDriver engine = c.read_only && as_root
                                         ? test::UciDriver({"-U", file("orvane")}, "", "/usr/bin/unshare")
                                         : test::UciDriver({}, "", file("orvane"));
            ASSERT_TRUE(engine.started());
            engine.send("setoption name Use NNUE value false");
            engine.send("setoption name Persisted learning value Standard");
            engine.send("isready");
            bool found = false;
            const std::vector<std::string> loading = engine.read_until("readyok", 20000, &found);
            EXPECT_TRUE(found);
            for (const std::string& l : c.at_load)
                EXPECT_TRUE(has_line(loading, l)) << l;
            send_search(engine, n);
            const std::string move = read_bestmove(engine, 30000);
            ASSERT_FALSE(move.empty());
            finished.push_back(finished_search(n, move));
            engine.send("quit");
            const std::vector<std::string> quitting = engine.read_all(20000);
            for (const std::string& l : c.at_quit)
                EXPECT_TRUE(has_line(quitting, l)) << l;
            EXPECT_EQ(engine.wait_exit(20000), 0);
        }
        fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
        if (c.read_only) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
            continue;
        }
        // Every run's record is kept in the journal, for the day the files are mended.
        const std::vector<ExperienceEntry> journal = read_file("experience_new.bin");
        for (const Finished& f : finished) {
            bool kept = false;
            for (const ExperienceEntry& e : journal)
                kept = kept || (e.key == f.key && e.move == int(f.move));
            EXPECT_TRUE(kept) << "key " << f.key;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "orvane" || name == "experience_new.bin" || name == "experience.bin" ||
                        name == "experience.lock")
                << name;
        }
    }
}

}  // namespace
