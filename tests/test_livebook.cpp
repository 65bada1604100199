// Tests of the Live Book client against a local HTTP server: request forms, escaping, reply parsing, failures and the
// time limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "livebook/live_book.h"
#include "platform/platform.h"
#include "support/book_server.h"
#include "support/engine_options.h"
#include "support/uci_driver.h"
#include "uci/options.h"

using namespace orvane;

namespace {

// Runs the book client against a loopback HTTP server and checks both sides of the exchange: the
// move the client returns and the request targets the server logged. A test sets one raw reply
// with `respond`, probes in-process or drives an engine program over UCI, then decodes the logged
// targets with `parameters`. A reply stays in force until the next `respond`, so it has to be set
// before the probe it is meant for. The server answers on its own thread, hence the mutex around
// the reply, the delay and the log.
constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The en passant field is "-" although the pawn has just stepped two squares. The engine test
// compares this text with the FEN sent after "e2e4", so it has to match what the position writes
// when no black pawn can take on e3.
constexpr const char* AfterE4Fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

using test::BookReply;
using test::BookServer;
using test::http;

// In "a%20b" the "%" at index 1 becomes a space and `i` skips to the "b". A "%" without two
// characters after it is copied as it stands, and "+" stays "+", so a client writing spaces as "+"
// would fail the comparisons.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// The query parameters of a request target, in order, with decoded values.
std::vector<std::pair<std::string, std::string>> parameters(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> result;
    size_t q = target.find('?');
    if (q == std::string::npos)
        return result;
    std::string query = target.substr(q + 1);
    size_t start = 0;
    // With "a=1&b=2" the items start at 0 and 4, and the last `end` of 7 moves `start` to 8, past
    // the size. The `<=` makes an empty query or a final "&" yield one item with an empty name.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(start, end - start);
        size_t eq = item.find('=');
        // Splitting comes before decoding, so an escaped "&" or "=" remains part of its value. An
        // item without "=" gets an empty value.
        result.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : percent_decode(item.substr(eq + 1)));
        start = end + 1;
    }
    return result;
}

// The positions are handed the addresses of the state members, so both live for the whole test.
// States are declared first and therefore destroyed after the positions.
class LiveBook : public testing::Test {
  protected:
    void SetUp() override {
        uci::set_option("Live Book", "true");
        uci::set_option("Live Book URL", server.url());
        uci::set_option("Live Book Timeout", "2000");
        livebook::live_book_init();
        start.set_from_fen(StartFen, false, &start_state, nullptr);
        after_e4.set_from_fen(AfterE4Fen, false, &after_state, nullptr);
    }
    // The book's connection made again with the default settings.
    void TearDown() override {
        uci::register_options();
        livebook::live_book_init();
    }

    test::DefaultOptions defaults;
    BookServer server;
    board::PositionState start_state, after_state;
    board::Position start, after_e4;
};

TEST_F(LiveBook, RequestFormsCarryTheEscapedFen) {
    server.respond(http("200 OK", "move:e2e4"));
    EXPECT_EQ(livebook::probe_live_book(start, false), board::parse_move(start, "e2e4"));
    uci::set_option("Live Book Diversity", "true");
    livebook::probe_live_book(start, false);
    livebook::contribute_live_book(after_e4, board::parse_move(after_e4, "e7e5"));
    // The contribution runs on a thread of its own.
    for (int waited = 0; livebook::contribution_running() && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<std::string> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    using Params = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(seen[0].substr(0, seen[0].find('?')), "/cdb.php");
    EXPECT_EQ(parameters(seen[0]), (Params{{"action", "querybest"}, {"board", StartFen}}));
    EXPECT_EQ(parameters(seen[1]), (Params{{"action", "query"}, {"board", StartFen}}));
    EXPECT_EQ(parameters(seen[2]), (Params{{"action", "store"}, {"board", AfterE4Fen}, {"move", "move:e7e5"}}));
    EXPECT_EQ(seen[0].find(' '), std::string::npos);

    // Text with query syntax stays inside its own parameter.
    const std::string hostile = "8/8 w - - 0 1&action=store&move=e2e4#frag=x y";
    for (const std::string& address : {livebook::query_address("http://h/cdb.php", false, hostile),
                                       livebook::store_address("http://h/cdb.php", hostile, "a&b=c#d")}) {
        Params params = parameters(address.substr(std::string("http://h").size()));
        EXPECT_EQ(address.find_first_of("# "), std::string::npos) << address;
        ASSERT_GE(params.size(), 2u);
        EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"board", hostile}));
        if (params.size() == 3) {
            EXPECT_EQ(params[2].second, "move:a&b=c#d");
        }
        EXPECT_LE(params.size(), 3u);
    }
}

TEST_F(LiveBook, RepliesMustBeExactlyOneMove) {
    struct Case {
        std::string body;
        const char* move;  // expected move text, or null for none
    };
    // Bodies with a zero byte are built with an explicit length, as a plain literal would end
    // there: 9 characters, the zero and "trailing" make 18.
    const std::vector<Case> cases = {
        {"move:e2e4", "e2e4"},
        {"move:g1f3", "g1f3"},
        {std::string("move:d2d4\0trailing", 18), "d2d4"},  // cut at the first zero byte
        {"move:e2e4\n", nullptr},                          // trailing line break
        {"move:e2e4 ", nullptr},
        {"move:e7e5", nullptr},  // not legal here
        {"move:e2e5", nullptr},
        {"move:", nullptr},
        {"nobestmove", nullptr},
        {"invalid board", nullptr},
        {"unknown", nullptr},
        {"", nullptr},
        {"<html>move:e2e4</html>", nullptr},
        {std::string("\x01\xff\x80garbage", 10), nullptr},
    };
    for (const Case& c : cases) {
        server.respond(http("200 OK", c.body));
        Move expected = c.move ? board::parse_move(start, c.move) : NoMove;
        EXPECT_EQ(livebook::probe_live_book(start, false), expected) << c.body;
    }
    // One request for each case: a refused reply is not asked for a second time, and no case is
    // skipped without asking.
    EXPECT_EQ(server.requests().size(), cases.size());
}

TEST_F(LiveBook, FailedRequestsGiveNoMoveWithinTheTimeLimit) {
    const std::string big = "move:e2e4" + std::string(livebook::MaxReplyBytes, ' ');
    const std::vector<std::pair<const char*, std::string>> failures = {
        {"error page", http("404 Not Found", "move:e2e4")},
        {"server error", http("500 Internal Server Error", "move:e2e4")},
        {"redirect loop", http("302 Found", "", "Location: /cdb.php?again\r\n")},
        // Only a 200 reply is an answer, whatever the body of another says.
        {"redirect with a move", http("302 Found", "move:e2e4", "Location: /elsewhere\r\n")},
        {"moved with a move", http("301 Moved Permanently", "move:e2e4", "Location: /elsewhere\r\n")},
        {"created", http("201 Created", "move:e2e4")},
        {"not authoritative", http("203 Non-Authoritative Information", "move:e2e4")},
        {"partial", http("206 Partial Content", "move:e2e4")},
        {"oversized body", http("200 OK", big)},
        {"not http", "\x01\x02\x03 garbage\r\n\r\n"},
        {"hang-up", ""},
    };
    for (const auto& [name, raw] : failures) {
        server.respond(raw);
        EXPECT_EQ(livebook::probe_live_book(start, false), NoMove) << name;
    }
    EXPECT_EQ(livebook::book_replies(), 0);

    // A slow server is given up on after "Live Book Timeout" milliseconds.
    uci::set_option("Live Book Timeout", "300");
    server.respond(http("200 OK", "move:e2e4"), 5000);
    int64_t t0 = platform::now_ms();
    EXPECT_EQ(livebook::probe_live_book(start, false), NoMove);
    int64_t elapsed = platform::now_ms() - t0;
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 1500);

    // Nothing listening on the port.
    int probe_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe_socket, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe_socket);
    uci::set_option("Live Book URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/cdb.php");
    EXPECT_EQ(livebook::probe_live_book(start, false), NoMove);
    uci::set_option("Live Book URL", "not a url");
    EXPECT_EQ(livebook::probe_live_book(start, false), NoMove);
}

TEST_F(LiveBook, AskedOnlyWhenAllowed) {
    server.respond(http("200 OK", "move:e2e4"));
    uci::set_option("Live Book", "false");
    EXPECT_EQ(livebook::probe_live_book(start, false), NoMove);
    uci::set_option("Live Book", "true");
    EXPECT_EQ(livebook::probe_live_book(start, true), NoMove);  // infinite or mate search
    EXPECT_TRUE(server.requests().empty());
    // The counterpart to the refusals above: the same server and reply do give a move once asking
    // is allowed, so the empty log was not due to a broken connection.
    EXPECT_NE(livebook::probe_live_book(start, false), NoMove);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LiveBook, RetryBudgetStopsAndResumesAsking) {
    uci::set_option("Live Book Retry", "1");
    server.respond(http("200 OK", "nobestmove"));
    // Move 1 asks and misses: the budget reaches 0.
    EXPECT_EQ(livebook::probe_live_book(after_e4, false), NoMove);
    // The miss is reported by the caller, here the test, and takes the budget from 1 to 0.
    livebook::note_book_miss();
    EXPECT_EQ(livebook::retry_budget(), 0);
    EXPECT_EQ(server.requests().size(), 1u);
    // Move 2 does not ask; the budget goes to -1.
    EXPECT_EQ(livebook::probe_live_book(after_e4, false), NoMove);
    livebook::note_book_miss();
    EXPECT_EQ(livebook::retry_budget(), -1);
    EXPECT_EQ(server.requests().size(), 1u);
    // Move 3 asks again; a hit restores the budget.
    server.respond(http("200 OK", "move:e7e5"));
    EXPECT_EQ(livebook::probe_live_book(after_e4, false), board::parse_move(after_e4, "e7e5"));
    EXPECT_EQ(server.requests().size(), 2u);
    // Setting the option refreshes the running budget at once, without a new game.
    uci::set_option("Live Book Retry", "5");
    EXPECT_EQ(livebook::retry_budget(), 5);
    livebook::note_book_miss();
    livebook::note_book_hit();
    EXPECT_EQ(livebook::retry_budget(), 5);
    livebook::note_book_miss();
    livebook::reload_book_counters();  // a new game
    EXPECT_EQ(livebook::retry_budget(), 5);
}

TEST_F(LiveBook, DepthLimitCountsRepliesOfTheGame) {
    uci::set_option("Live Book Depth", "2");
    EXPECT_EQ(livebook::book_depth_limit(), 2);
    server.respond(http("200 OK", "move:e2e4"));
    EXPECT_NE(livebook::probe_live_book(start, false), NoMove);  // game ply 0: the count starts again
    EXPECT_EQ(livebook::book_replies(), 1);
    server.respond(http("200 OK", "move:e2e4\n"));  // counts although it gives no move
    EXPECT_EQ(livebook::probe_live_book(after_e4, false), NoMove);
    EXPECT_EQ(livebook::book_replies(), 2);
    server.respond(http("200 OK", "move:e7e5"));
    // The prepared reply is legal here, so NoMove together with an unchanged request count can
    // come only from the limit: replies 1 and 2 have used it up.
    EXPECT_EQ(livebook::probe_live_book(after_e4, false), NoMove);  // limit reached: not asked
    EXPECT_EQ(server.requests().size(), 2u);
    server.respond(http("200 OK", "nobestmove"));
    EXPECT_EQ(livebook::probe_live_book(start, false), NoMove);  // asked again from game ply 0
    // The probe at ply 0 restarted the count, and "nobestmove" does not add to it, unlike the
    // reply with the line break.
    EXPECT_EQ(livebook::book_replies(), 0);
    EXPECT_EQ(server.requests().size(), 3u);
    uci::set_option("Live Book Depth", "100");
    EXPECT_EQ(livebook::book_depth_limit(), 100);
}

// Milliseconds of a steady clock.
int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The engine program with the book switched on and pointed at `server`.
void start_engine(test::UciDriver& engine, BookServer& server, const std::string& extra = "") {
    // A fatal assertion in a helper leaves the helper alone; the calling test goes on.
    ASSERT_TRUE(engine.started());
    engine.send("setoption name Use NNUE value false");
    engine.send("setoption name Live Book value true");
    engine.send("setoption name Live Book URL value " + server.url());
    engine.send("setoption name Live Book Timeout value 1000");
    if (!extra.empty())
        engine.send(extra);
}

// Runs `go` and returns the lines up to and including bestmove.
std::vector<std::string> go(test::UciDriver& engine, const std::string& command) {
    // Also used for "ponderhit" and "stop", which release a pending bestmove. On a timeout the
    // last line is not a bestmove, and the failed expectation names the command.
    engine.send(command);
    bool found = false;
    std::vector<std::string> lines = engine.read_until("bestmove", 20000, &found);
    EXPECT_TRUE(found) << command;
    return lines;
}

// A line must begin with "info depth"; other info lines, such as "info string", do not count as a
// sign of searching.
bool has_search_info(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.rfind("info depth", 0) == 0)
            return true;
    return false;
}

TEST(LiveBookEngine, BookMoveIsPlayedWithoutSearching) {
    BookServer server;
    server.respond(http("200 OK", "move:e2e4"));
    test::UciDriver engine;
    start_engine(engine, server);
    engine.send("position startpos");
    std::vector<std::string> lines = go(engine, "go depth 12");
    EXPECT_EQ(lines.back(), "bestmove e2e4");
    EXPECT_FALSE(has_search_info(lines));

    // While pondering, the book answer waits for ponderhit.
    engine.send("go ponder wtime 10000 btime 10000");
    // Starts as true, so the check passes only if `read_until` reports that no bestmove came
    // within 300 ms.
    bool answered = true;
    engine.read_until("bestmove", 300, &answered);
    EXPECT_FALSE(answered);
    EXPECT_EQ(go(engine, "ponderhit").back(), "bestmove e2e4");

    // A move with a line break after it, or not legal here, leads to a search.
    for (const char* body : {"move:e2e4\n", "move:e7e5"}) {
        server.respond(http("200 OK", body));
        engine.send("ucinewgame");
        lines = go(engine, "go depth 3");
        EXPECT_TRUE(has_search_info(lines)) << body;
    }
    // Neither an infinite analysis nor a mate search asks.
    size_t asked = server.requests().size();
    server.respond(http("200 OK", "move:e2e4"));
    engine.send("go infinite");
    // Waiting for depth 2 makes sure the analysis is really searching before "stop" is sent.
    engine.read_until("info depth 2", 10000);
    go(engine, "stop");
    engine.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    // The rook mates on the back rank because the king's own pawns block its escape, so the
    // expected move does not depend on the evaluation.
    EXPECT_EQ(go(engine, "go mate 1").back(), "bestmove a1a8");
    EXPECT_EQ(server.requests().size(), asked);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(LiveBookEngine, ExhaustedBudgetContributesThenAsksAgain) {
    BookServer server;
    server.respond(http("200 OK", "nobestmove"));
    test::UciDriver engine;
    start_engine(engine, server, "setoption name Live Book Retry value 1");
    engine.send("setoption name Live Book Contribute value true");
    engine.send("position startpos moves e2e4");
    auto actions = [&server] {
        std::vector<std::string> result;
        for (const std::string& target : server.requests())
            result.push_back(parameters(target).at(0).second);
        return result;
    };
    // Move 1 asks, searches and contributes after bestmove (the budget is now 0).
    go(engine, "go depth 2");
    // The contribution follows the bestmove line that `go` waits for, so the log is polled every
    // 10 ms for up to 5000 ms.
    for (int waited = 0; actions().size() < 2 && waited < 5000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(actions(), (std::vector<std::string>{"querybest", "store"}));
    // Move 2 does not ask and contributes nothing (the budget is now -1);
    // move 3 asks again. A search starts only after the previous one ended.
    go(engine, "go depth 2");
    go(engine, "go depth 2");
    EXPECT_EQ(actions(), (std::vector<std::string>{"querybest", "store", "querybest"}));
    const auto stored = parameters(server.requests().at(1));
    EXPECT_EQ(stored.at(1).second, AfterE4Fen);
    // Which move is stored depends on the search, so only its prefix is fixed.
    EXPECT_EQ(stored.at(2).second.substr(0, 5), "move:");
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

// A server that never answers, or answers one byte a second, costs a move at
// most its share of the clock or of its fixed time, a limit of 0 is the
// shortest wait (not none), and stop and quit end the wait at once.
TEST(LiveBookEngine, SlowServerCostsAtMostTheMovesShareAndStopEndsTheWait) {
    const BookReply silent{"", 0, 0, true};
    const BookReply trickle{http("200 OK", "move:e2e4"), 0, 1000};
    struct Case {
        const char* name;
        BookReply reply;
        const char* timeout;  // "Live Book Timeout"
        const char* go;
        const char* interrupt;  // sent 50 ms after the go, or null
        int64_t within_ms;      // the bestmove (after quit: the exit) comes within this
    };
    const Case cases[] = {
        {"silent, limit 0, 1 s clock", silent, "0", "go wtime 1000 btime 1000", nullptr, 900},
        {"silent, 1 s clock", silent, "5000", "go wtime 1000 btime 1000", nullptr, 900},
        {"one byte a second, 1 s clock", trickle, "5000", "go wtime 1000 btime 1000", nullptr, 900},
        {"silent, fixed time", silent, "5000", "go movetime 300", nullptr, 800},
        {"silent, limit 0, depth", silent, "0", "go depth 3", nullptr, 1000},
        {"silent, depth, stop", silent, "10000", "go depth 30", "stop", 1000},
        {"one byte a second, nodes, stop", trickle, "10000", "go nodes 100000000", "stop", 1000},
        {"silent, depth, quit", silent, "10000", "go depth 30", "quit", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookServer server;
        server.respond(c.reply);
        test::UciDriver engine;
        start_engine(engine, server, std::string("setoption name Live Book Timeout value ") + c.timeout);
        engine.send("position startpos");
        engine.send("isready");
        engine.read_until("readyok", 20000);
        const int64_t start = wall_ms();
        engine.send(c.go);
        if (c.interrupt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            engine.send(c.interrupt);
        }
        if (c.interrupt && std::string(c.interrupt) == "quit") {
            EXPECT_EQ(engine.wait_exit(int(c.within_ms) + 2000), 0);
        } else {
            bool found = false;
            engine.read_until("bestmove", int(c.within_ms) + 2000, &found);
            EXPECT_TRUE(found);
        }
        EXPECT_LT(wall_ms() - start, c.within_ms);
        EXPECT_LE(server.requests().size(), 1u);
    }
}

// A contribution to a server that never answers runs beside the next
// searches: no move waits for it, and quit does not either.
TEST(LiveBookEngine, ContributionNeverDelaysASearch) {
    BookServer server;
    server.respond(BookReply{"", 0, 0, true});
    test::UciDriver engine;
    start_engine(engine, server, "setoption name Live Book Retry value 1");
    engine.send("setoption name Live Book Timeout value 3000");
    engine.send("setoption name Live Book Contribute value true");
    engine.send("position startpos moves e2e4");
    engine.send("isready");
    engine.read_until("readyok", 20000);
    for (int move = 0; move < 3; ++move) {
        SCOPED_TRACE(move);
        const int64_t start = wall_ms();
        go(engine, "go wtime 2000 btime 2000 movestogo 40");
        EXPECT_LT(wall_ms() - start, 1000);
    }
    // The contribution of move 1 is still waiting for the server.
    int64_t start = wall_ms();
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(3000), 0);
    EXPECT_LT(wall_ms() - start, 1000);
    // The move of move 1 was contributed. Moves 1 and 3 asked, but their
    // requests may have been given up before they reached the server.
    std::vector<std::string> actions;
    for (int waited = 0; waited < 5000; waited += 10) {
        actions.clear();
        for (const std::string& target : server.requests())
            actions.push_back(parameters(target).at(0).second);
        if (std::count(actions.begin(), actions.end(), "store"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "store"), 1);
    EXPECT_LE(std::count(actions.begin(), actions.end(), "querybest"), 2);
    EXPECT_LE(actions.size(), 3u);
}

}  // namespace
