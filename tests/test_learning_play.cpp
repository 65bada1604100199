// Persisted learning in play: a game's searches reach "experience.bin", a restarted engine finds them, and a learned
// move is searched first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "board/state_history.h"
#include "learning/learning.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "platform/platform.h"
#include "search/limits.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "support/engine_options.h"
#include "support/experience_files.h"
#include "support/uci_driver.h"
#include "uci/options.h"

using namespace orvane;
using namespace orvane::learning;
namespace fs = std::filesystem;

namespace {

struct SearchResult {
    std::string best, ponder, pv;
    uint64_t nodes = 0;
};

// The engine program started through a link in a fresh temporary folder, so
// that the folder holds its experience files.
class LearningPlay : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane_learning_play_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_symlink(ORVANE_BINARY, file("orvane"));
        platform::init_paths(file("orvane").c_str());
        clear_store();
    }
    void TearDown() override {
        clear_store();
        learning_mode = LearningMode::Off;
        uci::set_option("Persisted learning", "Off");
        platform::init_paths("");
        fs::remove_all(dir);
    }

    std::string file(const std::string& name) const { return dir + "/" + name; }

    test::DefaultOptions defaults;

    std::unique_ptr<test::UciDriver> start(const std::string& learning) {
        auto engine = std::make_unique<test::UciDriver>(std::vector<std::string>{}, "", file("orvane"));
        EXPECT_TRUE(engine->started());
        engine->send("setoption name Use NNUE value false");
        engine->send("setoption name Persisted learning value " + learning);
        return engine;
    }

    // Sends `position` and `go`, and reads the search's result.
    static SearchResult go(test::UciDriver& engine, const std::string& position, const std::string& command) {
        engine.send(position);
        engine.send(command);
        bool found = false;
        std::vector<std::string> lines = engine.read_until("bestmove", 60000, &found);
        EXPECT_TRUE(found) << position;
        SearchResult r;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "bestmove") {
                in >> r.best >> word >> r.ponder;
            } else if (word == "info" && line.find(" pv ") != std::string::npos) {
                r.nodes = std::strtoull(line.substr(line.find(" nodes ") + 7).c_str(), nullptr, 10);
                r.pv = line.substr(line.find(" pv ") + 4);
            }
        }
        return r;
    }

    static void quit(test::UciDriver& engine) {
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(20000), 0);
    }

    std::vector<ExperienceEntry> read_file(const std::string& name) const {
        return test::read_experience_file(file(name));
    }

    void write_file(const std::string& name, const std::vector<ExperienceEntry>& entries) const {
        std::ofstream out(file(name), std::ios::binary);
        for (const ExperienceEntry& e : entries) {
            unsigned char bytes[EntryBytes];
            encode_entry(e, bytes);
            out.write(reinterpret_cast<const char*>(bytes), EntryBytes);
        }
    }

    std::string dir;
};

// Positions of a game from the start position: each entry's key and the move
// played there, given as UCI texts.
struct GamePositions {
    std::vector<Key> keys;
    std::vector<Move> moves;
};

GamePositions replay(const std::vector<std::string>& moves) {
    board::StateHistory states(1);
    board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    GamePositions g;
    for (const std::string& text : moves) {
        Move m = board::parse_move(pos, text);
        EXPECT_NE(m, NoMove) << text;
        g.keys.push_back(pos.key());
        g.moves.push_back(m);
        states.emplace_back();
        pos.apply_move(m, states.back());
    }
    return g;
}

// One search on the in-process pool; the engine's output is dropped.
void search_in_process(const std::string& fen, int depth) {
    auto states = std::make_unique<board::StateHistory>(1);
    board::Position pos;
    pos.set_from_fen(fen, false, &states->back(), search::Pool.main());
    search::SearchLimits limits;
    limits.depth = depth;
    limits.start_time = platform::now_ms();
    testing::internal::CaptureStdout();
    search::launch_search(pos, states, limits, false);
    search::Pool.main()->wait_until_idle();
    testing::internal::GetCapturedStdout();
}

TEST_F(LearningPlay, GameIsSavedAndFoundAgainAfterARestart) {
    // A game of three searches deeper than four plies, ended by quit.
    const std::string startpos = "position startpos";
    std::vector<std::string> played;
    {
        auto engine = start("Standard");
        engine->send("ucinewgame");
        for (int i = 0; i < 3; ++i) {
            std::string position = startpos;
            if (!played.empty()) {
                position += " moves";
                for (const std::string& m : played)
                    position += " " + m;
            }
            played.push_back(go(*engine, position, "go depth 6").best);
        }
        quit(*engine);
    }
    const GamePositions game = replay(played);
    std::vector<ExperienceEntry> saved = read_file("experience.bin");
    ASSERT_EQ(saved.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const ExperienceEntry* e = nullptr;
        for (const ExperienceEntry& s : saved)
            if (s.key == game.keys[i])
                e = &s;
        ASSERT_NE(e, nullptr) << "search " << i;
        EXPECT_EQ(e->depth, 6);
        EXPECT_EQ(e->move, int(game.moves[i]));
        EXPECT_EQ(e->performance, 100);
    }

    // A restarted engine's search of the first position meets the records:
    // it visits other nodes than without them, while the same search with
    // learning on and no file is the one with learning off.
    const std::string position = startpos + " moves " + played[0];
    auto nodes_of = [&](const std::string& learning) {
        auto engine = start(learning);
        engine->send("setoption name Read only learning value true");
        SearchResult r = go(*engine, position, "go depth 7");
        quit(*engine);
        return r.nodes;
    };
    const uint64_t learned = nodes_of("Standard");
    EXPECT_EQ(nodes_of("Standard"), learned);  // repeatable
    const uint64_t off = nodes_of("Off");
    fs::rename(file("experience.bin"), file("kept.bin"));
    EXPECT_EQ(nodes_of("Standard"), off);
    fs::rename(file("kept.bin"), file("experience.bin"));
    EXPECT_NE(learned, off);

    // In process: the loaded file gives the played moves, and a search of the
    // game's second position sees a learned position and keeps probing; a
    // search that meets none stops probing.
    uci::set_option("Use NNUE", "false");
    nnue::use_network = false;
    search::resize_pool(1);
    search::tt::clear();
    search::clear_threads();
    uci::set_option("Read only learning", "true");
    uci::set_option("Persisted learning", "Standard");
    ASSERT_EQ(position_count(), 3u);
    for (int i = 0; i < 3; ++i) {
        const PositionExperience* p = find_position(game.keys[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->best.move, int(game.moves[i]));
        EXPECT_EQ(p->best.depth, 6);
    }
    board::StateHistory states(1);
    board::Position pos;
    pos.set_from_fen(board::StartFen, false, &states.back(), nullptr);
    states.emplace_back();
    pos.apply_move(game.moves[0], states.back());
    search_in_process(pos.to_fen(), 7);
    EXPECT_TRUE(learning_hit_seen.load());
    EXPECT_TRUE(learning_probe_enabled.load());
    search_in_process("r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1 w - - 0 8", 5);
    EXPECT_FALSE(learning_hit_seen.load());
    EXPECT_FALSE(learning_probe_enabled.load());
    uci::set_option("Read only learning", "false");
}

// The root's only move leads to a bare-kings position, where every reply
// scores the same: the reply searched first is the one played in the line.
// Without learning that is the first generated; with a record whose learned
// move is another one, that learned move is searched first and heads the line.
TEST_F(LearningPlay, LearnedMoveIsSearchedFirst) {
    const std::string position = "position fen 8/8/8/4k3/8/8/1q6/K7 w - - 0 1";
    board::PositionState record;
    board::Position reply;
    reply.set_from_fen("8/8/8/4k3/8/8/1K6/8 b - - 0 1", false, &record, nullptr);

    std::string first;
    {
        auto engine = start("Off");
        SearchResult r = go(*engine, position, "go depth 4");
        quit(*engine);
        ASSERT_EQ(r.best, "a1b2");
        first = r.ponder;
    }
    for (const std::string learned : {"e5f6", "e5d6", "e5e6"}) {
        ASSERT_NE(learned, first);
        const Move m = board::parse_move(reply, learned);
        ASSERT_NE(m, NoMove);
        write_file("experience.bin", {ExperienceEntry{reply.key(), 30, 300, int(m), 100}});
        auto engine = start("Standard");
        engine->send("setoption name Read only learning value true");
        SearchResult r = go(*engine, position, "go depth 4");
        quit(*engine);
        EXPECT_EQ(r.best, "a1b2");
        EXPECT_EQ(r.ponder, learned);
        EXPECT_EQ(r.pv.rfind("a1b2 " + learned, 0), 0u) << r.pv;
    }
}

}  // namespace
