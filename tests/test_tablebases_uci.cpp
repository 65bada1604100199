// End-to-end tablebase use through the engine program: "SyzygyPath", the d lines, ranked roots, probes and bad files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "support/syzygy_files.h"
#include "support/uci_driver.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::field;
using orvane::test::UciDriver;
using Lines = std::vector<std::string>;
using namespace orvane;

using orvane::test::SyzygyDir;

void ready(UciDriver& engine) {
    engine.send("isready");
    bool found = false;
    engine.read_until("readyok", 20000, &found);
    ASSERT_TRUE(found);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The last info line with a score before the bestmove, and the bestmove line.
void search(UciDriver& engine, const std::string& fen, const std::string& go, std::string& info, std::string& best) {
    engine.send("position fen " + fen);
    engine.send(go);
    bool found = false;
    Lines lines = engine.read_until("bestmove", 60000, &found);
    ASSERT_TRUE(found);
    best = lines.back();
    info.clear();
    for (const std::string& l : lines)
        if (starts_with(l, "info") && l.find(" score ") != std::string::npos)
            info = l;
}

TEST(TablebaseUci, PathOptionCountLineAndBoardPrintout) {
    REQUIRE_TABLES();
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name SyzygyPath value " + SyzygyDir);
    bool found = false;
    Lines lines = engine.read_until("info string Found", 20000, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines.back(), "info string Found 50 tablebases");

    engine.send("position fen 8/8/8/4k3/8/8/8/R3K3 b - - 0 1");
    engine.send("d");
    lines = engine.read_until("Tablebases DTZ", 5000, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(lines[lines.size() - 2], "Tablebases WDL: Loss (Success)");
    EXPECT_TRUE(starts_with(lines.back(), "Tablebases DTZ:  -")) << lines.back();

    // "<empty>" forgets the tables silently; the printout loses its lines.
    engine.send("setoption name SyzygyPath value <empty>");
    engine.send("d");
    engine.send("isready");
    lines = engine.read_until("readyok", 5000, &found);
    ASSERT_TRUE(found);
    for (const std::string& l : lines)
        EXPECT_FALSE(starts_with(l, "Tablebases") || starts_with(l, "info string Found")) << l;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(TablebaseUci, RankedRootPlaysAWinningMoveAndReportsTheTablebaseScore) {
    REQUIRE_TABLES();
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name SyzygyPath value " + SyzygyDir);
    ready(engine);

    const std::string fen = "8/8/8/4k3/8/8/8/R3K3 w - - 0 1";
    std::string info, best;
    search(engine, fen, "go depth 6", info, best);
    EXPECT_EQ(field(info, "score"), "cp");
    EXPECT_EQ(field(info, "cp"), "15265");  // 31753 in centipawns
    // The root's candidates count as tablebase hits.
    board::Position pos;
    board::PositionState record, child;
    pos.set_from_fen(fen, false, &record, nullptr);
    EXPECT_GE(std::stoi(field(info, "tbhits")), board::LegalMoveList(pos).size());

    // The chosen move keeps the win (checked in this process).
    testing::internal::CaptureStdout();
    tablebases::init_tablebases(SyzygyDir);
    testing::internal::GetCapturedStdout();
    std::string move = field(best, "bestmove");
    Move played = NoMove;
    for (const ScoredMove& m : board::LegalMoveList(pos))
        if (board::square_text(move_from(m.move)) + board::square_text(move_to(m.move)) == move)
            played = m.move;
    ASSERT_NE(played, NoMove) << best;
    pos.apply_move(played, child);
    tablebases::ProbeStatus status;
    EXPECT_EQ(tablebases::probe_wdl_position(pos, status), tablebases::ResultLoss) << best;

    // A position above the largest table probes inside the tree: a knight
    // hangs, and taking it reaches KRPvKR.
    search(engine, "4k3/8/8/3n4/8/8/3P4/3RK2r w - - 0 1", "go depth 8", info, best);
    EXPECT_GT(std::stoi(field(info, "tbhits")), 0) << info;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(TablebaseUci, CorruptedFileDoesNotStopTheSearch) {
    REQUIRE_TABLES();
    fs::path dir = fs::temp_directory_path() / ("orvane_tb_uci_bad_" + std::to_string(getpid()));
    fs::path other = fs::temp_directory_path() / ("orvane_tb_uci_other_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_directories(other);
    {
        std::ifstream in(SyzygyDir + "/KRvK.rtbw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(dir / "KRvK.rtbw", std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size() / 2));  // cut in the middle
    }
    // Another three-piece table alone: KRvK is missing, the probe limit is the same.
    fs::create_symlink(SyzygyDir + "/KNvK.rtbw", other / "KNvK.rtbw");

    // The info lines of two searches and how often the report reached standard output.
    const std::string line = "Corrupted table in file " + (dir / "KRvK.rtbw").string();
    auto run = [&](const fs::path& folder, int& reports, std::string& err) {
        UciDriver engine;
        EXPECT_TRUE(engine.started());
        engine.send("setoption name Use NNUE value false");
        engine.send("setoption name SyzygyPath value " + folder.string());
        ready(engine);
        Lines infos;
        reports = 0;
        for (int i = 0; i < 2; ++i) {
            engine.send("position fen 8/8/8/4k3/8/8/8/R3K3 w - - 0 1");
            engine.send("go depth 6");
            bool found = false;
            Lines lines = engine.read_until("bestmove ", 60000, &found);
            EXPECT_TRUE(found);
            for (const std::string& l : lines) {
                reports += l == "info string " + line;
                if (starts_with(l, "info depth"))
                    infos.push_back(field(l, "nodes") + " " + field(l, "tbhits") + " " + field(l, "pv"));
            }
            EXPECT_TRUE(starts_with(lines.back(), "bestmove ")) << lines.back();
        }
        engine.send("d");
        ready(engine);
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0);
        err = engine.error_text();
        return infos;
    };
    int reports = 0, other_reports = 0;
    std::string err, other_err;
    const Lines corrupted = run(dir, reports, err);
    const Lines missing = run(other, other_reports, other_err);
    // The report reaches the user interface once; the failed probes count as
    // no tbhits and search exactly as a missing file would.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(other_reports, 0);
    EXPECT_EQ(corrupted, missing);
    size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    fs::remove_all(dir);
    fs::remove_all(other);
}

TEST(TablebaseUci, PathChangeDuringASearchWaitsForTheNextSearch) {
    REQUIRE_TABLES();
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name SyzygyPath value " + SyzygyDir);
    ready(engine);
    // Interior probes run all the time in this search.
    engine.send("position fen 4k3/8/8/3n4/8/8/3P4/3RK2r w - - 0 1");
    engine.send("go infinite");
    bool found = false;
    engine.read_until("info depth 10", 20000, &found);
    ASSERT_TRUE(found);
    for (int i = 0; i < 20; ++i) {
        engine.send("setoption name SyzygyPath value <empty>");
        engine.send("setoption name SyzygyPath value " + SyzygyDir);
    }
    engine.send("setoption name SyzygyPath value <empty>");
    engine.send("isready");
    engine.read_until("readyok", 20000, &found);
    ASSERT_TRUE(found);
    engine.send("stop");
    engine.read_until("bestmove", 20000, &found);
    ASSERT_TRUE(found);
    // The next search starts without tables.
    std::string info, best;
    search(engine, "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", "go depth 4", info, best);
    EXPECT_EQ(field(info, "tbhits"), "0") << info;
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

}  // namespace

TEST(TablebaseUci, FiftyMoveRuleOptionDecidesWhetherASlowWinIsAWin) {
    REQUIRE_TABLES();
    // With 90 half-moves played no mate of KRvK fits into the rule: by
    // default a cursed win, reported near a draw; without the rule a win.
    // A win within the rule is a win either way.
    struct Case {
        const char* rule;
        const char* fen;
        bool win;
    } cases[] = {
        {"true", "8/8/8/4k3/8/8/8/R3K3 w - - 90 60", false},
        {"false", "8/8/8/4k3/8/8/8/R3K3 w - - 90 60", true},
        {"true", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1", true},
    };
    for (const Case& c : cases) {
        UciDriver engine;
        ASSERT_TRUE(engine.started());
        engine.send("setoption name Use NNUE value false");
        engine.send("setoption name SyzygyPath value " + SyzygyDir);
        engine.send(std::string("setoption name Syzygy50MoveRule value ") + c.rule);
        std::string info, best;
        search(engine, c.fen, "go depth 5", info, best);
        const std::string score = info.substr(info.find(" score ") + 7, 8);
        EXPECT_EQ(score == "cp 15265", c.win) << c.rule << " " << c.fen << ": " << info;
        EXPECT_TRUE(starts_with(best, "bestmove ")) << best;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}
