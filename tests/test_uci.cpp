// End-to-end tests of the command loop through the engine program: replies, positions, perft, input handling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/uci_driver.h"

using orvane::test::UciDriver;

namespace {

constexpr const char* Banner = "Orvane 15.1 by the Orvane developers";

// Starts the engine, checks the banner and switches the network off.
void start(UciDriver& engine) {
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with its own
    // checks. The banner has to be read here, or it would turn up as the first line of the next
    // reply.
    ASSERT_TRUE(engine.started());
    EXPECT_EQ(engine.read_line(), Banner);
    engine.send("setoption name Use NNUE value false");
}

// Sends `command` and returns the lines printed before the reply to a following isready.
std::vector<std::string> reply_to(UciDriver& engine, const std::string& command) {
    engine.send(command);
    // isready serves as a fence: commands are answered in order, so whatever comes before readyok
    // belongs to the command. This does not hold for output of the search thread, which may arrive
    // after readyok; tests that start a search wait for bestmove instead.
    engine.send("isready");
    bool found = false;
    // read_until hands back the matching line as well, so readyok is taken off below. When it does
    // not come, the lines read so far are returned untouched.
    std::vector<std::string> lines = engine.read_until("readyok", 20000, &found);
    EXPECT_TRUE(found) << command;
    if (found)
        lines.pop_back();
    return lines;
}

std::string fen_of(UciDriver& engine) {
    // The position is read back through the board printout of the d command. If no line starts
    // with "Fen: ", the result is empty and the caller's comparison fails.
    for (const std::string& line : reply_to(engine, "d"))
        if (line.rfind("Fen: ", 0) == 0)
            return line.substr(5);
    return "";
}

}  // namespace

TEST(UciLoop, UciReplyIsExact) {
    UciDriver engine;
    start(engine);
    engine.send("uci");
    bool found = false;
    std::vector<std::string> lines = engine.read_until("uciok", 5000, &found);
    ASSERT_TRUE(found);
    // Two id lines, an empty line, 33 options and uciok make 37 lines, with the options at 3 to
    // 35. The checks below go by position, so adding or moving an option shifts their indices.
    ASSERT_EQ(lines.size(), 2u + 1 + 33 + 1);
    EXPECT_EQ(lines[0], "id name Orvane 15.1");
    EXPECT_EQ(lines[1], "id author the Orvane developers");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "option name Debug Log File type string default ");
    EXPECT_EQ(lines[4], "option name Threads type spin default 1 min 1 max 512");
    EXPECT_EQ(lines[18], "option name SyzygyProbeLimit type spin default 7 min 0 max 7");
    EXPECT_EQ(lines[19], "option name Syzygy50MoveRule type check default true");
    EXPECT_EQ(lines[20], "option name Use NNUE type check default true");
    EXPECT_EQ(lines[35], "option name Dormet type check default false");
    EXPECT_EQ(lines[36], "uciok");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, RepliesToSimpleCommands) {
    UciDriver engine;
    start(engine);
    // An empty reply list means that the command is taken or ignored without a message. Option
    // names match in any case, as hash shows, and a Hash value of 0 is passed over silently.
    struct Case {
        const char* command;
        std::vector<std::string> reply;
    } cases[] = {
        {"", {"info string Unknown command: "}},
        {"foo bar  baz", {"info string Unknown command: foo bar  baz"}},
        {"Isready", {"info string Unknown command: Isready"}},  // commands are case-sensitive
        {"setoption name Foo Bar value 3", {"info string No such option: Foo Bar"}},
        {"setoption name hash value 32", {}},
        {"setoption name Hash value 0", {}},
        {"setoption name Clear Hash", {}},
        {"position", {}},
        {"stop", {}},
        {"ponderhit", {}},
    };
    // One engine runs the cases in order, so each also shows that the one before left the loop
    // working.
    for (const Case& c : cases) {
        std::vector<std::string> reply = reply_to(engine, c.command);
        EXPECT_EQ(reply, c.reply) << c.command;
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, PositionCommands) {
    UciDriver engine;
    start(engine);
    const std::string start_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const std::string kiwi = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    // Before any position command the engine already holds the start position.
    EXPECT_EQ(fen_of(engine), start_fen);

    // An illegal or malformed move ends the move list; earlier moves stay played.
    reply_to(engine, "position startpos moves e2e4 e7e5 xx g1f3");
    // g1f3 would be legal here, but it follows xx and is not played, so the knight is still on g1
    // and White is to move on move 2.
    EXPECT_EQ(fen_of(engine), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");

    reply_to(engine, "position fen " + kiwi);
    EXPECT_EQ(fen_of(engine), kiwi);
    reply_to(engine, "position foo " + start_fen);  // neither startpos nor fen: unchanged
    EXPECT_EQ(fen_of(engine), kiwi);
    reply_to(engine, "position fen " + kiwi + " moves e1g1 a8b8");
    // Castling costs White both rights and a8b8 costs Black the queen side, which leaves k. Two
    // moves without a capture or pawn move bring the halfmove clock to 2.
    EXPECT_EQ(fen_of(engine), "1r2k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R4RK1 w k - 2 2");

    // Flipping twice gives the position back.
    reply_to(engine, "position startpos moves e2e4");
    reply_to(engine, "flip");
    // flip mirrors the ranks and swaps the colours along with the side to move: the white pawn on
    // e4 with Black to move becomes a black pawn on e5 with White to move.
    EXPECT_EQ(fen_of(engine), "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    reply_to(engine, "flip");
    EXPECT_EQ(fen_of(engine), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");

    // The same after a search has taken over the game's records.
    reply_to(engine, "position startpos moves e2e4");
    engine.send("go depth 1");
    bool found = false;
    // Waiting for bestmove makes sure the search is over before flip is sent; a readyok could
    // arrive while it still runs.
    engine.read_until("bestmove ", 20000, &found);
    EXPECT_TRUE(found);
    reply_to(engine, "flip");
    EXPECT_EQ(fen_of(engine), "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");

    // The board printout.
    std::vector<std::string> d = reply_to(engine, "position startpos\nd");
    ASSERT_GE(d.size(), 23u);
    EXPECT_EQ(d[0], "");
    EXPECT_EQ(d[1], " +---+---+---+---+---+---+---+---+");
    EXPECT_EQ(d[2], " | r | n | b | q | k | b | n | r | 8");
    EXPECT_EQ(d[16], " | R | N | B | Q | K | B | N | R | 1");
    EXPECT_EQ(d[18], "   a   b   c   d   e   f   g   h");
    EXPECT_EQ(d[19], "");
    EXPECT_EQ(d[20], "Fen: " + start_fen);
    // The key is pinned to one value, so a change in how position keys are computed shows up here.
    EXPECT_EQ(d[21], "Key: 8F8F01D4562F59FB");
    EXPECT_EQ(d[22], "Checkers: ");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, InvalidFenKeepsThePreviousPosition) {
    UciDriver engine;
    start(engine);
    const std::string before = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
    reply_to(engine, "position fen " + before);
    const char* bad[] = {
        "8/8/8/8/8/8/8/8 w - - 0 1",                           // no kings
        "4k3/8/8/8/8/8/8/4KK2 w - - 0 1",                      // two white kings
        "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",                      // pawn on the first rank
        "4k3/4Q3/8/8/8/8/8/4K3 w - - 0 1",                     // side not to move in check
        "4k3/8/8/8/8/8/8/4K3/R7 w - - 0 1",                    // a ninth rank runs off the board
        "4k3/8/8/8/8/8/8/4K3 w K - 0 1",                       // castling letter without a rook
        "pppppppp/pppppppp/pppp1ppp/4k3/8/8/8/4K3 b - - 0 1",  // more than 16 pieces
        "",
        "k8/8/8/8/8/8/8/K7 w - - 0 1",     // nine squares in a rank
        "4k3/8/8/8/8/8/8/4K3",             // only the board
        "4k3/8/8/8/8/8/8/4K3 x - - 0 1",   // side to move x
        "4k3/8/8/8/8/8/8/4K3 w - - -5 1",  // negative halfmove clock
        "4k3/8/8/8/8/8/8/4K3 w - z9 0 1",  // en passant z9
    };
    for (const char* fen : bad) {
        // e2e4 is legal in the position held from before. If a bad FEN were dropped but its move
        // list still played, the pawn would move and the FEN check below would fail.
        std::vector<std::string> reply = reply_to(engine, std::string("position fen ") + fen + " moves e2e4");
        ASSERT_EQ(reply.size(), 1u) << fen;
        EXPECT_EQ(reply[0].rfind("info string Invalid FEN: ", 0), 0u) << reply[0];
        // The message has to say something after the prefix, not merely announce an invalid FEN.
        EXPECT_GT(reply[0].size(), std::string("info string Invalid FEN: ").size());
        EXPECT_EQ(fen_of(engine), before) << fen;
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

// The perft lines up to the empty line after "Nodes searched: "; perft runs
// on the search thread, so isready may be answered first.
std::vector<std::string> perft_reply(UciDriver& engine, const std::string& command) {
    engine.send(command);
    bool found = false;
    std::vector<std::string> lines = engine.read_until("Nodes searched: ", 20000, &found);
    EXPECT_TRUE(found) << command;
    // Takes the empty line that closes the perft output, so the next read starts at the reply to
    // the next command.
    EXPECT_EQ(engine.read_line(), "");
    return lines;
}

TEST(UciLoop, GoPerft) {
    UciDriver engine;
    start(engine);
    std::vector<std::string> lines = perft_reply(engine, "go perft 1");
    // One line for each of the 20 first moves, an empty line and the total. A line such as "e2e4:
    // 1" has 4 + 3 = 7 characters.
    ASSERT_EQ(lines.size(), 22u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[i].size(), 7u) << lines[i];
        EXPECT_EQ(lines[i].substr(4), ": 1");
    }
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(lines[21], "Nodes searched: 20");

    // Divide counts add up to the total (kiwipete, depth 3).
    engine.send("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    lines = perft_reply(engine, "go perft 3");
    // 48 moves, then the empty line at index 48 and the total at 49.
    ASSERT_EQ(lines.size(), 48u + 2);
    long sum = 0;
    // The count is taken from behind the colon wherever it stands, so the length of the move text
    // does not matter.
    for (int i = 0; i < 48; ++i)
        sum += std::stol(lines[i].substr(lines[i].find(": ") + 2));
    EXPECT_EQ(sum, 97862);
    EXPECT_EQ(lines[49], "Nodes searched: 97862");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

// Without UCI_Chess960 a castling right is kept only where standard chess can
// have it (king on e1/e8, rook in its corner), so no move is castled that the
// other side's rules reject; the rest is dropped with a notice. With
// UCI_Chess960 every right the letters name stays.
TEST(UciLoop, CastlingRightsFollowTheChessVariant) {
    struct Case {
        const char* fen;
        bool chess960;
        const char* rights;   // castling field of the d printout
        const char* dropped;  // letters the notice names; "" for no notice
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/1R2K1R1 w BG - 0 1", false, "-", "GB"},
        {"r3k2r/8/8/8/8/8/8/1R2K1R1 w BG - 0 1", true, "GB", ""},
        {"4k3/8/8/8/8/8/8/R6K w K - 0 1", false, "-", "A"},
        {"4k3/8/8/8/8/8/8/R6K w K - 0 1", true, "A", ""},
        {"3k4/8/8/8/8/8/8/R2K3R w KQ - 0 1", false, "-", "HA"},
        {"3k4/8/8/8/8/8/8/R2K3R w KQ - 0 1", true, "HA", ""},
        {"r3k1r1/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "KQq", "g"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, "KQkq", ""},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, "HAha", ""},
        {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", false, "-", "B"},
        {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", true, "B", ""},
    };
    UciDriver engine;
    start(engine);
    for (const Case& c : cases) {
        const std::string where = std::string(c.fen) + (c.chess960 ? " (Chess960)" : "");
        reply_to(engine, std::string("setoption name UCI_Chess960 value ") + (c.chess960 ? "true" : "false"));
        std::vector<std::string> reply = reply_to(engine, std::string("position fen ") + c.fen);
        if (*c.dropped) {
            ASSERT_EQ(reply.size(), 1u) << where;
            EXPECT_EQ(reply[0].rfind(std::string("info string Castling ") + c.dropped + " dropped", 0), 0u) << reply[0];
        } else {
            EXPECT_TRUE(reply.empty()) << where << ": " << (reply.empty() ? "" : reply[0]);
        }
        std::istringstream fields(fen_of(engine));
        std::string placement, side, rights;
        fields >> placement >> side >> rights;
        EXPECT_EQ(rights, c.rights) << where;
    }
    // The rook on b1 shields c1 from the rook on a1 only until it moves:
    // castling there would put the king in check, so only the 5 king moves
    // and the 3 rook moves along the pin are legal, in either variant.
    for (const char* chess960 : {"false", "true"}) {
        reply_to(engine, std::string("setoption name UCI_Chess960 value ") + chess960);
        reply_to(engine, "position fen 4k3/8/8/8/8/8/8/rR2K3 w B - 0 1");
        std::vector<std::string> lines = perft_reply(engine, "go perft 1");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Nodes searched: 8") << "Chess960 " << chess960;
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

namespace {

// Processor time (user and system) the process has used so far, in seconds.
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoll(field);
        if (i == 15)
            system = std::stoll(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

// A ponder search or an infinite analysis that has finished its work waits
// for ponderhit or stop without taking a core from the opponent.
TEST(UciLoop, FinishedPonderOrInfiniteSearchSleeps) {
    struct Case {
        const char* position;
        const char* go;
        const char* answer;  // the command that ends the wait
    } cases[] = {
        {"position startpos", "go ponder depth 1", "ponderhit"},
        {"position startpos", "go infinite depth 1", "stop"},
        {"position fen R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "go infinite", "stop"},  // checkmated: nothing to search
    };
    for (const Case& c : cases) {
        UciDriver engine;
        start(engine);
        engine.send(c.position);
        engine.send(c.go);
        // The search's last line comes before it waits.
        bool found = false;
        engine.read_until([](const std::string& line) { return line.rfind("info depth", 0) == 0; }, 10000, &found);
        ASSERT_TRUE(found) << c.go;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double before = cpu_seconds(engine.process_id());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double used = cpu_seconds(engine.process_id()) - before;
        EXPECT_LT(used, 0.3) << c.go << ": processor seconds used in one second of waiting";
        engine.send(c.answer);
        engine.read_until("bestmove ", 5000, &found);
        EXPECT_TRUE(found) << c.go << ", " << c.answer;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0);
    }
}

// With its output closed the engine is not killed: the first reply that
// cannot be written ends the command loop as the end of input would, and the
// learning of the searches so far is saved.
TEST(UciLoop, ClosedOutputEndsTheLoopAndSavesLearning) {
    namespace fs = std::filesystem;
    struct Case {
        std::vector<std::string> after_close;  // commands sent once the output is closed
    } cases[] = {
        {{"isready"}},
        {{"go depth 6", "isready"}},
        {{"go infinite", "stop", "isready"}},
        {{"go depth 6", "quit"}},
    };
    for (const Case& c : cases) {
        char pattern[] = "/tmp/orvane_closed_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        fs::create_symlink(ORVANE_BINARY, dir + "/orvane");
        {
            UciDriver engine({}, "", dir + "/orvane");
            start(engine);
            engine.send("setoption name Persisted learning value Standard");
            engine.send("go depth 6");
            bool found = false;
            engine.read_until("bestmove ", 20000, &found);
            ASSERT_TRUE(found);
            engine.close_stdout();
            for (const std::string& command : c.after_close) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                engine.send(command);
            }
            EXPECT_EQ(engine.wait_exit(20000), 0) << c.after_close[0];
        }
        std::error_code ec;
        EXPECT_GE(fs::file_size(dir + "/experience.bin", ec), 24u) << c.after_close[0];
        fs::remove_all(dir);
    }
}

TEST(UciLoop, CommandLineArgumentsRunOnce) {
    // The arguments are joined into a single command. start() is not used because it would send a
    // further command and take the banner out of the output.
    UciDriver engine({"go", "perft", "2"});
    ASSERT_TRUE(engine.started());
    std::vector<std::string> lines = engine.read_all();
    // Banner, 20 moves, empty line, total and closing empty line make 24, with the total at 1 + 20
    // + 1 = 22. read_all can finish without a quit because the program ends after its one command.
    ASSERT_EQ(lines.size(), 1u + 20 + 3);
    EXPECT_EQ(lines[0], Banner);
    EXPECT_EQ(lines[22], "Nodes searched: 400");
    EXPECT_EQ(engine.wait_exit(), 0);

    UciDriver unknown({"hello", "world"});
    lines = unknown.read_all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "info string Unknown command: hello world ");  // every argument followed by a blank
    EXPECT_EQ(unknown.wait_exit(), 0);
}

TEST(UciLoop, EndOfInputEndsTheProgram) {
    UciDriver engine;
    start(engine);
    engine.send("isready");
    // Input is closed with isready perhaps still unread; the engine has to answer what was sent
    // before it takes the end of input as the signal to leave.
    engine.close_stdin();
    EXPECT_EQ(engine.read_line(), "readyok");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, LongLinesAndRandomBytesAreHarmless) {
    UciDriver engine;
    start(engine);
    std::string long_line(1 << 20, 'x');
    engine.send(long_line);
    std::optional<std::string> reply = engine.read_line();
    ASSERT_TRUE(reply);
    // An unknown command is echoed up to 100 characters and then cut with dots, so a line of
    // 1048576 characters gets a short answer.
    EXPECT_EQ(*reply, "info string Unknown command: " + std::string(100, 'x') + "...");

    // The replies to this and the following lines are not checked; the read_until at the end
    // passes over them. What counts is that the engine still answers isready and exits with 0.
    engine.send("position fen " + std::string(100000, '/') + " w - - 0 1");
    engine.send("position startpos moves " + std::string(200000, 'e'));
    engine.send("setoption name " + std::string(100000, 'a') + " value " + std::string(100000, 'b'));
    // Numbers that do not parse leave their limits unset; stop ends whatever runs.
    engine.send("go perft " + std::string(50, '9'));
    engine.send("stop");
    engine.send("go depth -5 nodes x movetime 1e9 searchmoves");
    engine.send("stop");

    // The fixed seed sends the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::string noise;
    for (int i = 0; i < 200000; ++i)
        noise += char(rng() & 0xFF);
    // Keep the noise from spelling a real command at a line start.
    noise[0] = '#';
    // The byte after each line break becomes '#'. If that byte is itself a line break it
    // disappears, and the rest stays in a line beginning with '#'. A break at the very end has no
    // byte after it and is replaced itself.
    for (size_t i = 0; i < noise.size(); ++i)
        if (noise[i] == '\n')
            noise[i + 1 < noise.size() ? i + 1 : i] = '#';
    engine.send(noise);
    engine.send("isready");
    bool found = false;
    engine.read_until("readyok", 20000, &found);
    EXPECT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, DebugLogCopiesBothDirections) {
    std::string path = testing::TempDir() + "orvane_debug_log.txt";
    // Removes what an earlier run may have left, so the text compared below comes from this
    // engine.
    std::remove(path.c_str());
    UciDriver engine;
    start(engine);
    reply_to(engine, "setoption name Debug Log File value " + path);
    // A setoption without a value closes the log, so the isready that reply_to sends after it is
    // not recorded.
    reply_to(engine, "setoption name Debug Log File value");
    {
        // The block closes this reader before the engine opens the same path again.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // The command that opens the log is missing because it is read before the log exists. The
        // one that closes it is present, since input is recorded before it is carried out.
        EXPECT_EQ(text.str(), ">> isready\n<< readyok\n>> setoption name Debug Log File value\n");
    }
    // Closed: nothing more is logged; a new name starts a new file.
    reply_to(engine, "foo");
    reply_to(engine, "setoption name Debug Log File value " + path);
    reply_to(engine, "uci");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
    // The file is read after the engine has exited, when its output has been written out in full.
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, ">> isready");
    EXPECT_EQ(second, "<< readyok");
    std::string line, last;
    int author_lines = 0;
    while (std::getline(in, line)) {
        // The comparison adds 1 for a match and 0 otherwise. One hit shows that a printed line is
        // copied to the log once.
        author_lines += line == "<< id author the Orvane developers";
        if (!line.empty())
            last = line;
    }
    EXPECT_EQ(author_lines, 1);
    // quit is recorded before it takes effect, and nothing is printed after it.
    EXPECT_EQ(last, ">> quit");
    std::remove(path.c_str());
}

TEST(UciLoop, DebugLogKeepsLinesWholeDuringASearch) {
    std::string path = testing::TempDir() + "orvane_debug_log_search.txt";
    std::remove(path.c_str());
    UciDriver engine;
    start(engine);
    // Sent without reply_to, whose own isready would be logged too and make the count 301 instead
    // of 300.
    engine.send("setoption name Debug Log File value " + path);
    // The search thread now prints info lines while the command loop answers isready, so two
    // threads write to the same log.
    engine.send("go infinite");
    const int count = 300;
    for (int i = 0; i < count; ++i)
        engine.send("isready");
    int answers = 0;
    for (int i = 0; i < count; ++i) {
        // Reset in each round, so that an answer from an earlier round is not counted again.
        bool found = false;
        engine.read_until("readyok", 20000, &found);
        answers += found;
    }
    EXPECT_EQ(answers, count);
    engine.send("stop");
    bool found = false;
    engine.read_until("bestmove", 20000, &found);
    EXPECT_TRUE(found);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);

    std::ifstream in(path);
    std::string line;
    int isready = 0, readyok = 0, info = 0;
    while (std::getline(in, line)) {
        // A line torn apart by the other thread would leave a piece without a marker, and two run
        // together would make the exact counts below fall short.
        ASSERT_TRUE(line.rfind(">> ", 0) == 0 || line.rfind("<< ", 0) == 0) << line;
        isready += line == ">> isready";
        readyok += line == "<< readyok";
        info += line.rfind("<< info ", 0) == 0;
    }
    EXPECT_EQ(isready, count);
    EXPECT_EQ(readyok, count);
    // Without any info line the search would have written nothing between the answers, and the
    // test would prove nothing.
    EXPECT_GT(info, 0);
    std::remove(path.c_str());
}

TEST(UciLoop, SearchesEndWithTheProgram) {
    // A search given on the command line runs once to its end.
    UciDriver search({"go", "depth", "3"});
    bool found = false;
    search.read_until("bestmove ", 30000, &found);
    EXPECT_TRUE(found);
    // No quit is sent: after a search from the command line the program leaves by itself, but not
    // before bestmove is printed.
    EXPECT_EQ(search.wait_exit(), 0);

    // End of input stops an infinite search, which still answers.
    UciDriver engine;
    start(engine);
    engine.send("go infinite");
    // Waits until the search is known to be running; with input closed earlier, the test could
    // miss the case of stopping it midway.
    engine.read_until("info depth 2 ", 20000, &found);
    EXPECT_TRUE(found);
    engine.close_stdin();
    engine.read_until("bestmove ", 20000, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(UciLoop, OptionHandlersRebuildTheEngineBetweenSearches) {
    UciDriver engine;
    start(engine);
    // The order matters: four threads are set first, so that resizing, clearing and the new game
    // take place with several threads, and the last two entries go back to one thread and the
    // smallest table used here.
    const char* settings[] = {
        "setoption name threads value 4",
        "setoption name Hash value 64",
        "setoption name Clear Hash",
        "setoption name Full depth threads value 1",
        "ucinewgame",
        "setoption name Threads value 1",
        "setoption name Hash value 1",
    };
    for (const char* setting : settings) {
        EXPECT_TRUE(reply_to(engine, setting).empty()) << setting;
        // A search after each setting shows that the engine can work with what was rebuilt.
        // bestmove is awaited before the next round, so no option changes during a search.
        engine.send("go depth 4");
        bool found = false;
        engine.read_until("bestmove ", 30000, &found);
        EXPECT_TRUE(found) << setting;
    }
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}
