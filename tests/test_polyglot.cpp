// End-to-end tests with real clients: games through the polyglot xboard bridge, and the ponder sequences GUIs send over
// UCI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "search/worker_data.h"
#include "support/uci_driver.h"
#include "support/wall_clock.h"

using namespace orvane;
using orvane::test::UciDriver;
using orvane::test::wall_ms;

namespace {

using Lines = std::vector<std::string>;

// The bridge program, or an empty text when it is not installed.
std::string polyglot_path() {
    for (const char* path : {"/usr/games/polyglot", "/usr/bin/polyglot", "/usr/local/bin/polyglot"})
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

search::WorkerData& owner() {
    static search::WorkerData data;
    return data;
}

// The game as the client sees it, to check every move the engine sends.
struct Game {
    board::StateHistory states{1};
    board::Position pos;

    Game(const std::string& fen, bool chess960) { pos.set_from_fen(fen, chess960, &states.back(), &owner()); }

    void play(Move m) {
        states.emplace_back();
        pos.apply_move(m, states.back());
    }

    bool over() const { return board::LegalMoveList(pos).size() == 0 || pos.halfmove_clock() >= 100; }

    // A move text of the engine or the bridge: coordinates, or "O-O" and
    // "O-O-O" for castling. NoMove when it is no legal move here.
    Move parse(const std::string& text) const {
        if (text == "O-O" || text == "O-O-O") {
            for (const ScoredMove& sm : board::LegalMoveList(pos))
                if (move_kind(sm.move) == CastlingMove && (move_to(sm.move) > move_from(sm.move)) == (text == "O-O"))
                    return sm.move;
            return NoMove;
        }
        return board::parse_move(pos, text);
    }

    std::string text(Move m) const { return board::format_move(m, pos.is_chess960()); }
};

// The bridge with the engine behind it, logging both sides of the
// conversation to a file of the test's own.
struct Bridge {
    std::string log_path;
    std::optional<UciDriver> client;
    size_t log_lines_seen = 0;

    explicit Bridge(const std::string& name) {
        log_path = (std::filesystem::temp_directory_path() /
                    ("orvane-polyglot-" + name + "-" + std::to_string(getpid()) + ".log"))
                       .string();
        std::remove(log_path.c_str());
        client.emplace(Lines{"-noini", "-ec", ORVANE_BINARY, "-log", "true", "-lf", log_path}, "", polyglot_path());
    }
    ~Bridge() {
        if (client && client->started()) {
            client->send("quit");
            client->wait_exit(10000);
        }
        std::remove(log_path.c_str());
    }

    Lines log() const {
        Lines lines;
        std::ifstream in(log_path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Counts the log lines that hold `text`.
    int log_count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : log())
            n += line.find(text) != std::string::npos;
        return n;
    }

    // The ponder move of the engine's last "bestmove <move> ponder <p>",
    // waiting briefly for the log to catch up; empty when there was none.
    std::string last_ponder_move(const std::string& engine_move) {
        for (int tries = 0; tries < 50; ++tries) {
            Lines lines = log();
            for (size_t i = lines.size(); i-- > log_lines_seen;) {
                size_t at = lines[i].find("Engine->Adapter: bestmove " + engine_move);
                if (at == std::string::npos)
                    continue;
                log_lines_seen = lines.size();
                std::istringstream is(lines[i].substr(at));
                std::string word, best, ponder_word, ponder;
                is >> word >> word >> best >> ponder_word >> ponder;
                return ponder_word == "ponder" ? ponder : std::string();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    }

    // The engine's next "move" line; empty on time-out.
    std::string engine_move(int timeout_ms) {
        bool found = false;
        Lines lines =
            client->read_until([](const std::string& l) { return l.rfind("move ", 0) == 0; }, timeout_ms, &found);
        return found ? lines.back().substr(5) : std::string();
    }
};

void start_xboard(Bridge& bridge) {
    ASSERT_TRUE(bridge.client->started());
    bridge.client->send("xboard");
    bridge.client->send("protover 2");
    bool found = false;
    bridge.client->read_until("feature done=1", 20000, &found);
    ASSERT_TRUE(found) << "no feature list from the bridge";
}

#define REQUIRE_POLYGLOT()       \
    if (polyglot_path().empty()) \
    GTEST_SKIP() << "polyglot is not installed (apt-get install --no-install-recommends polyglot)"

}  // namespace

// A game on the clock through the bridge with pondering on: every other
// move is the engine's ponder move (a ponder hit), the others are some other
// legal move (a ponder miss: stop, new position, go). Every engine move is
// legal and comes within its clock.
TEST(Polyglot, ClockGameWithPonderHitsAndMisses) {
    REQUIRE_POLYGLOT();
    Bridge bridge("clock");
    start_xboard(bridge);
    UciDriver& xb = *bridge.client;
    xb.send("new");
    xb.send("hard");
    xb.send("level 0 0:08 0");  // 8 seconds each, no increment

    Game game(board::StartFen, false);
    int64_t engine_clock = 8000, own_clock = 8000;
    std::string ponder;
    for (int turn = 0; turn < 10 && !game.over(); ++turn) {
        Move ours = NoMove;
        if (turn % 2 == 1 && !ponder.empty())
            ours = game.parse(ponder);  // hit
        if (ours == NoMove)
            for (const ScoredMove& sm : board::LegalMoveList(game.pos))
                if (game.text(sm.move) != ponder) {  // miss
                    ours = sm.move;
                    break;
                }
        if (ours == NoMove)
            ours = game.parse(ponder);  // the ponder move is the only legal move: a hit after all
        ASSERT_NE(ours, NoMove);
        xb.send("time " + std::to_string(engine_clock / 10));
        xb.send("otim " + std::to_string(own_clock / 10));
        xb.send("usermove " + game.text(ours));
        game.play(ours);
        if (game.over())
            break;

        int64_t start = wall_ms();
        std::string reply = bridge.engine_move(int(engine_clock) + 3000);
        engine_clock -= wall_ms() - start;
        ASSERT_FALSE(reply.empty()) << "no move within the clock at turn " << turn;
        ASSERT_GT(engine_clock, 0) << "the engine lost on time at turn " << turn;
        Move m = game.parse(reply);
        ASSERT_NE(m, NoMove) << "illegal engine move " << reply << " at turn " << turn;
        ponder = bridge.last_ponder_move(reply);
        game.play(m);
    }
    EXPECT_GE(bridge.log_count("Adapter->Engine: ponderhit"), 1);
    EXPECT_GE(bridge.log_count("Adapter->Engine: stop"), 1);
    EXPECT_GE(bridge.log_count(" ponder"), 2);
}

// Chess960 through the bridge: the client castles queen-side in one game and
// king-side in the other, then moves the castled rook, so the engine's
// replies are legal only if it applied the castling the bridge translated.
TEST(Polyglot, Chess960GamesCastleBothWays) {
    REQUIRE_POLYGLOT();
    const std::string fen = "1r3kr1/pppppppp/8/8/8/8/PPPPPPPP/1R3KR1 w GBgb - 0 1";
    struct Case {
        const char* castle;
        const char* uci_form;  // king takes its own rook
        std::vector<std::string> follow_up;
    };
    const Case cases[] = {
        {"O-O-O", "moves f1b1", {"d2d4", "d1d3", "d3e3"}},
        {"O-O", "moves f1g1", {"e2e4", "f1e1", "e1e3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.castle);
        Bridge bridge(c.castle[3] ? "long" : "short");
        start_xboard(bridge);
        UciDriver& xb = *bridge.client;
        xb.send("new");
        xb.send("variant fischerandom");
        xb.send("setboard " + fen);
        xb.send("level 0 0:20 0");
        xb.send("time 2000");
        xb.send("otim 2000");

        Game game(fen, true);
        Move castle = game.parse(c.castle);
        ASSERT_NE(castle, NoMove);
        xb.send(std::string("usermove ") + c.castle);
        game.play(castle);
        xb.send("go");  // after setboard the engine takes the side to move
        for (size_t i = 0;; ++i) {
            std::string reply = bridge.engine_move(15000);
            Move m = game.parse(reply);
            ASSERT_NE(m, NoMove) << "illegal engine move '" << reply << "' after " << i << " client moves";
            game.play(m);
            if (i == c.follow_up.size() || game.over())
                break;
            Move ours = game.parse(c.follow_up[i]);
            if (ours == NoMove)
                ours = board::LegalMoveList(game.pos).begin()->move;
            xb.send("usermove " + game.text(ours));
            game.play(ours);
        }
        EXPECT_GE(bridge.log_count("setoption name UCI_Chess960 value true"), 1);
        EXPECT_GE(bridge.log_count(c.uci_form), 1);
    }
}

// What GUIs send around pondering, straight over UCI: after each bestmove the
// GUI ponders on the suggested reply; on a hit it sends "ponderhit", on a
// miss "stop", a new "position" and "go". Every bestmove is legal for the
// position it answers, and a stopped ponder search answers at once.
TEST(UciPonder, GuiPonderHitAndMissSequences) {
    UciDriver engine;
    ASSERT_TRUE(engine.started());
    engine.send("uci");
    engine.send("setoption name Ponder value true");
    engine.send("isready");
    bool found = false;
    engine.read_until("readyok", 20000, &found);
    ASSERT_TRUE(found);

    Game game(board::StartFen, false);
    std::string moves;
    auto position_line = [&] { return "position startpos" + (moves.empty() ? "" : " moves" + moves); };
    auto bestmove = [&](int timeout_ms, std::string& ponder) {
        bool ok = false;
        Lines lines = engine.read_until("bestmove", timeout_ms, &ok);
        std::istringstream is(ok ? lines.back() : "");
        std::string word, best;
        is >> word >> best >> word >> ponder;
        if (word != "ponder")
            ponder.clear();
        return best;
    };

    engine.send(position_line());
    engine.send("go wtime 4000 btime 4000");
    std::string ponder;
    std::string best = bestmove(10000, ponder);
    for (int cycle = 0; cycle < 6 && !game.over(); ++cycle) {
        SCOPED_TRACE(cycle);
        Move m = game.parse(best);
        ASSERT_NE(m, NoMove) << "illegal bestmove " << best;
        game.play(m);
        moves += " " + best;
        if (game.over() || ponder.empty())
            break;
        Move predicted = game.parse(ponder);
        ASSERT_NE(predicted, NoMove) << "illegal ponder move " << ponder;

        // Ponder on the predicted reply.
        engine.send(position_line() + " " + ponder);
        engine.send("go ponder wtime 4000 btime 4000");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (cycle % 2 == 0) {
            engine.send("ponderhit");
            game.play(predicted);
            moves += " " + ponder;
            best = bestmove(6000, ponder);
            continue;
        }
        // Miss: the opponent played another move.
        int64_t stop_time = wall_ms();
        engine.send("stop");
        std::string stale_ponder;
        std::string stale = bestmove(2000, stale_ponder);
        EXPECT_LT(wall_ms() - stop_time, 2000) << "a stopped ponder search did not answer";
        // The stopped search answers for the position it pondered.
        Game pondered(board::StartFen, false);
        std::istringstream replay(moves + " " + ponder);
        for (std::string text; replay >> text;)
            pondered.play(pondered.parse(text));
        EXPECT_NE(pondered.parse(stale), NoMove) << "illegal bestmove " << stale << " of the stopped ponder search";

        // When the predicted reply is the only legal move, the opponent plays
        // it, but the GUI has already stopped the ponder search: a fresh go.
        Move other = predicted;
        for (const ScoredMove& sm : board::LegalMoveList(game.pos))
            if (sm.move != predicted) {
                other = sm.move;
                break;
            }
        moves += ' ';
        moves += game.text(other);
        game.play(other);
        engine.send(position_line());
        engine.send("go wtime 4000 btime 4000");
        best = bestmove(10000, ponder);
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(10000), 0);
}
