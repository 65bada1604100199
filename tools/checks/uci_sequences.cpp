// Randomised UCI command sequences against the engine program: every go gets one legal bestmove, isready a quick
// readyok, nothing hangs or exits early.
//
// Usage: uci_sequences ENGINE [--count N] [--seed S] [--first K] [--jobs J]
//                      [--ready-ms MS] [--step-ms MS] [--syzygy DIR] [--verbose]
// Some sequences run a Live Book server of their own on 127.0.0.1 that answers
// promptly, slowly, never or with hostile replies, and some give folders,
// FIFOs and devices where a path option or an experience file is expected.
// Positions with castling rights of every kind come in both variants (a
// standard reading keeps only rights with the king on e1/e8 and a corner
// rook), and bench runs with every limit type, bad arguments, and stop, quit,
// isready or another command while it runs. Every bestmove is checked to leave
// the mover's king unattacked, apart from the move generator's own legality.
// Sequence i (K <= i < K + N) is drawn from a generator seeded with S and i,
// so a failing sequence is replayed alone with --first i --count 1. Each
// sequence runs on a fresh engine started in a temporary folder of its own
// (the learning files land there) and ends with quit or the end of input.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/position.h"
#include "board/state_history.h"
#include "support/book_server.h"
#include "support/uci_driver.h"
#include "tools/network/splitmix.h"
#include "uci/command_loop.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

struct Settings {
    std::string engine;
    int count = 10000;
    uint64_t seed = 1;
    int first = 0;
    int jobs = 1;
    int ready_ms = 100;         // readyok after a quick command
    int slow_ready_ms = 10000;  // readyok after a command that rebuilds tables
    int step_ms = 20000;        // any other wait: a finite search, the exit
    std::string syzygy;
    bool verbose = false;
};

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Rng {
    uint64_t state;
    uint64_t next() { return tools::splitmix(state); }
    int below(int n) { return n <= 0 ? 0 : int(next() % uint64_t(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(below(int(v.size())))];
    }
};

// One option of the engine's `uci` listing.
struct OptionInfo {
    std::string name, type, default_value;
    int64_t min = 0, max = 0;
    std::vector<std::string> choices;
};

std::vector<OptionInfo> parse_options(const std::vector<std::string>& lines) {
    std::vector<OptionInfo> options;
    for (const std::string& line : lines) {
        if (line.rfind("option name ", 0) != 0)
            continue;
        const size_t type_at = line.find(" type ");
        if (type_at == std::string::npos)
            continue;
        OptionInfo o;
        o.name = line.substr(12, type_at - 12);
        std::istringstream is(line.substr(type_at + 6));
        is >> o.type;
        std::string word;
        while (is >> word) {
            if (word == "min")
                is >> o.min;
            else if (word == "max")
                is >> o.max;
            else if (word == "var" && is >> word)
                o.choices.push_back(word);
            else if (word == "default" && o.type != "combo") {
                std::string rest;
                std::getline(is >> std::ws, rest);
                std::istringstream again(rest);
                if (o.type == "spin")
                    again >> o.default_value >> word >> o.min >> word >> o.max;
                else
                    o.default_value = rest;
            }
        }
        options.push_back(o);
    }
    return options;
}

// The engine's position as this driver believes it to be.
struct Game {
    std::string fen = board::StartFen;
    std::vector<std::string> moves;
    bool chess960 = false;
};

// A position set up from a Game, for legality checks and move choice.
struct Board {
    board::StateHistory states{1};
    board::Position pos;
    explicit Board(const Game& g) {
        pos.set_from_fen(g.fen, g.chess960, &states.back(), nullptr);
        for (const std::string& text : g.moves) {
            const Move m = board::parse_move(pos, text);
            if (m == NoMove)
                break;
            states.emplace_back();
            pos.apply_move(m, states.back());
        }
    }
};

std::vector<std::string> legal_texts(const board::Position& pos) {
    std::vector<std::string> texts;
    for (const ScoredMove& m : board::LegalMoveList(pos))
        texts.push_back(board::format_move(m.move, pos.is_chess960()));
    return texts;
}

const std::vector<std::string> GoodFens = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",     // stalemate
    "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // checkmate
    "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
    "8/8/8/8/8/2k5/2p5/2K5 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "rnbqkb1r/pp1p1ppp/5n2/2pPp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 4",
    "1r5k/8/8/8/8/7P/8/K7 w - - 0 1",
    "8/8/8/8/8/8/6k1/4K2R w K - 0 1",
};

const std::vector<std::string> BadFens = {
    "k8/8/8/8/8/8/8/K7 w - - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -5 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq z9 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",
    "kk6/8/8/8/8/8/8/KK6 w - - 0 1",
    "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2Q b - - 0 1x",
    "4k3/8/8/8/8/8/4q3/4K3 b - - 0 1",  // the side not to move is in check
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 extra",
    "garbage",
    "",
    "8/8/8/8/8/8/8/8/8 w - - 0 1",
    "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
};

const std::vector<std::string> HugeNumbers = {"99999999999999999999", "-99999999999999999999", "9223372036854775807",
                                              "2147483648"};

// Castling rights of every kind: rooks in and off the corners, kings on and
// off e1/e8, standard letters, rook-file letters, rooks shielding the king's
// target square, rights the reader has to drop.
const std::vector<std::string> CastlingFens = {
    "r3k2r/8/8/8/8/8/8/1R2K1R1 w BG - 0 1",
    "4k3/8/8/8/8/8/8/R6K w K - 0 1",
    "3k4/8/8/8/8/8/8/R2K3R w KQ - 0 1",
    "4k3/8/8/8/8/8/8/rR2K3 w B - 0 1",
    "4k3/8/8/8/8/8/8/rR2K3 w Q - 0 1",
    "1r2k1r1/8/8/8/8/8/8/qR2K1Rr w BGbg - 0 1",
    "r3k1r1/8/8/8/8/8/8/1R2K2R w KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "rkr5/8/8/8/8/8/8/RKR5 w CAca - 0 1",
    "1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1",
    "r3k1r1/6p1/8/8/8/8/6P1/R5KR w HAga - 0 1",
    "2r1kr2/8/8/8/8/8/8/2R1KR2 w FCfc - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1",
    "r3k2r/8/8/8/8/8/8/RR2K1RR w KQ - 0 1",
    "4k2r/8/8/8/8/8/8/4K1qR w Kk - 0 1",
    "4k3/8/8/8/8/8/8/RQ2K2R w KQ - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 1",
};

// The castling field a standard (not Chess960) reading of fen must show:
// the letters K, Q, k, q in this order for the rights whose letter names a
// rook in its corner beside a king on e1/e8. Worked out here from the text,
// apart from the engine's reader.
std::string standard_castling_field(const std::string& fen) {
    char cells[64] = {};
    int sq = 56;
    size_t i = 0;
    for (; i < fen.size() && fen[i] != ' '; ++i) {
        const char ch = fen[i];
        if (ch == '/')
            sq -= 16;
        else if (ch >= '1' && ch <= '8')
            sq += ch - '0';
        else if (sq >= 0 && sq < 64)
            cells[sq++] = ch;
    }
    std::istringstream rest(fen.substr(i));
    std::string side, letters;
    rest >> side >> letters;
    bool kept[4] = {};  // K, Q, k, q
    for (char ch : letters) {
        const bool white = std::isupper(static_cast<unsigned char>(ch)) != 0;
        const char u = char(std::toupper(static_cast<unsigned char>(ch)));
        const int base = white ? 0 : 56;
        const char rook = white ? 'R' : 'r';
        int file = -1;
        if (u == 'K' || u == 'Q') {
            // The outermost rook of that side of the rank.
            for (int f = u == 'K' ? 7 : 0; f >= 0 && f <= 7; f += u == 'K' ? -1 : 1)
                if (cells[base + f] == rook) {
                    file = f;
                    break;
                }
        } else if (u >= 'A' && u <= 'H' && cells[base + (u - 'A')] == rook) {
            file = u - 'A';
        }
        if (cells[base + 4] != (white ? 'K' : 'k') || (file != 0 && file != 7))
            continue;
        kept[(white ? 0 : 2) + (file == 7 ? 0 : 1)] = true;
    }
    std::string field;
    for (int j = 0; j < 4; ++j)
        if (kept[j])
            field += "KQkq"[j];
    return field.empty() ? "-" : field;
}

// Whether the move text, made in the game's position, leaves the mover's own
// king attacked: found by looking at the board after the move, apart from the
// move generator's legality test.
bool leaves_king_attacked(const Game& game, const std::string& move) {
    Game after = game;
    after.moves.push_back(move);
    Board b(after);
    if (b.states.size() != game.moves.size() + 2)
        return false;  // not made; legality is checked elsewhere
    const Color mover = opponent(b.pos.side_to_move());
    return (b.pos.attackers_of(b.pos.king_square(mover)) & b.pos.pieces(b.pos.side_to_move())) != 0;
}

// A go that was sent and is not answered yet.
struct Pending {
    std::string command;
    Game game;
    std::vector<std::string> allowed;  // legal moves the answer may be; empty: none legal
    bool perft = false;
    uint64_t perft_nodes = 0;
    bool finite = false;     // ends by itself within step_ms
    bool stop_sent = false;  // a command that ends it came after it
};

struct Counters {
    std::atomic<int64_t> sequences{0}, commands{0}, gos{0}, bestmoves{0}, perfts{0}, readys{0}, failures{0};
    std::atomic<int64_t> max_ready_ms{0}, max_slow_ready_ms{0};
    std::atomic<int64_t> book_requests{0}, special_sequences{0};
    std::atomic<int64_t> castling_positions{0}, benches{0}, benches_refused{0}, benches_interrupted{0};
};

class Sequence {
  public:
    Sequence(const Settings& s, const std::vector<OptionInfo>& options, int index, const std::string& dir,
             Counters& counters)
        : settings(s), options(options), index(index), dir(dir),
          counters(counters), rng{s.seed * 0x9E3779B97F4A7C15ULL + uint64_t(index) * 0xD1B54A32D192ED03ULL + 1} {}

    // Runs the sequence; returns the failure text, empty when it passed.
    std::string run();

  private:
    void send(const std::string& line);
    void handle(const std::string& line);
    bool wait_for(const std::function<bool()>& done, int timeout_ms);
    void fail(const std::string& why) {
        if (failure.empty())
            failure = why;
    }
    void mark_stop() {
        for (Pending& p : pending)
            p.stop_sent = true;
    }

    void step_go();
    void step_position();
    void step_setoption();
    void step_isready();
    std::string option_value(const OptionInfo& o, bool good);

    // Live Book server and special files (folders, FIFOs, devices as paths).
    void prepare_hostile_setting();
    void step_book();
    std::optional<std::string> hostile_option_value(const OptionInfo& o, bool good);

    // Castling positions in both variants, and bench runs.
    void step_castling_position();
    void step_bench();
    std::string bench_arguments(bool& good, bool& finite, std::string& positions, std::string& type, int& limit);
    int bench_reports() const;

    const Settings& settings;
    const std::vector<OptionInfo>& options;
    int index;
    std::string dir;
    Counters& counters;
    Rng rng;

    std::optional<test::UciDriver> engine;
    std::vector<std::string> log;  // the commands sent, for the report
    std::deque<Pending> pending;
    std::deque<std::pair<int64_t, bool>> readys;  // send time, after a slow command
    bool slow_since_ready = true;                 // the start-up builds every table
    Game game;
    bool chess960_option = false;
    bool quitting = false;
    std::string failure;
    int files = 0;
    std::optional<test::BookServer> book;     // this sequence's Live Book server, when it has one
    bool book_url_set = false;                // the engine's book address is that server's
    std::string special_dir;                  // a FIFO, a folder and a device link; empty when not made
    std::deque<std::string> castling_fields;  // the castling fields the coming d printouts must show
    bool bench_on = false;                    // a bench prints its own answers now
    bool finish_now = false;                  // the sequence goes to its end at once
};

void Sequence::send(const std::string& line) {
    log.push_back(line);
    ++counters.commands;
    if (!engine->send(line))
        fail("the engine no longer reads its input (at: " + line + ")");
}

void Sequence::handle(const std::string& line) {
    if (line == "readyok") {
        if (readys.empty()) {
            fail("readyok without isready");
            return;
        }
        const auto [sent, slow] = readys.front();
        readys.pop_front();
        const int64_t took = now_ms() - sent;
        std::atomic<int64_t>& max = slow ? counters.max_slow_ready_ms : counters.max_ready_ms;
        int64_t seen = max.load();
        while (took > seen && !max.compare_exchange_weak(seen, took)) {
        }
        const int limit = slow ? settings.slow_ready_ms : settings.ready_ms;
        if (took > limit)
            fail("readyok after " + std::to_string(took) + " ms (limit " + std::to_string(limit) + ")");
        return;
    }
    if (!castling_fields.empty() && line.rfind("Fen: ", 0) == 0) {
        std::istringstream is(line.substr(5));
        std::string placement, side, field;
        is >> placement >> side >> field;
        if (field != castling_fields.front())
            fail("castling field " + field + " where standard chess has " + castling_fields.front() + ": " + line);
        castling_fields.pop_front();
        return;
    }
    const bool is_best = line.rfind("bestmove", 0) == 0;
    const bool is_total = line.rfind("Nodes searched: ", 0) == 0;
    const bool is_stopped = line == "info string perft stopped";
    if (!is_best && !is_total && !is_stopped)
        return;
    if (bench_on)
        return;  // the bench's own searches and perfts
    if (pending.empty()) {
        fail("answer without a go: " + line);
        return;
    }
    Pending p = pending.front();
    pending.pop_front();
    if (is_best) {
        ++counters.bestmoves;
        if (p.perft) {
            fail("bestmove for a perft (" + p.command + "): " + line);
            return;
        }
        std::istringstream is(line);
        std::string word, move, ponder_word, ponder;
        is >> word >> move >> ponder_word >> ponder;
        if (p.allowed.empty()) {
            if (move != "(none)")
                fail("bestmove " + move + " in a position without legal moves (" + p.command + ")");
            return;
        }
        if (std::find(p.allowed.begin(), p.allowed.end(), move) == p.allowed.end()) {
            fail("bestmove " + move + " is not a legal allowed move (" + p.command + ")");
            return;
        }
        if (leaves_king_attacked(p.game, move)) {
            fail("bestmove " + move + " leaves the king attacked (" + p.command + ")");
            return;
        }
        if (!ponder_word.empty()) {
            Game after = p.game;
            after.moves.push_back(move);
            Board b(after);
            const std::vector<std::string> replies = legal_texts(b.pos);
            if (ponder_word != "ponder" || std::find(replies.begin(), replies.end(), ponder) == replies.end())
                fail("bad ponder move in: " + line);
        }
        return;
    }
    if (!p.perft) {
        fail("perft answer for a search (" + p.command + "): " + line);
        return;
    }
    if (is_total && p.finite && line != "Nodes searched: " + std::to_string(p.perft_nodes))
        fail("wrong perft total (" + p.command + "): " + line + ", expected " + std::to_string(p.perft_nodes));
    if (is_stopped && !p.stop_sent)
        fail("perft stopped without a stop (" + p.command + ")");
}

bool Sequence::wait_for(const std::function<bool()>& done, int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    while (!done()) {
        const int64_t left = deadline - now_ms();
        if (left <= 0)
            return false;
        std::optional<std::string> line = engine->read_line(int(left));
        if (!line) {
            if (engine->wait_exit(0) != -1) {
                if (!quitting)
                    fail("the engine exited before quit");
                return done();
            }
            continue;
        }
        handle(*line);
    }
    return true;
}

std::string Sequence::option_value(const OptionInfo& o, bool good) {
    if (std::optional<std::string> hostile = hostile_option_value(o, good))
        return *hostile;
    const std::string& n = o.name;
    if (n == "Debug Log File")
        return good ? (rng.chance(30) ? std::string() : dir + "/log" + std::to_string(files++) + ".txt")
                    : rng.pick(std::vector<std::string>{"/nonexistent/x", dir, "<empty>"});
    if (n == "EvalFile") {
        if (good)
            return o.default_value;
        const std::string empty = dir + "/empty.nnue", junk = dir + "/junk.nnue";
        std::ofstream(empty, std::ios::binary).flush();
        std::ofstream f(junk, std::ios::binary);
        for (int i = 0; i < 5000; ++i)
            f.put(char(rng.below(256)));
        return rng.pick(std::vector<std::string>{"/nonexistent.nnue", dir, empty, junk, "<empty>"});
    }
    if (n == "SyzygyPath") {
        if (good)
            return settings.syzygy.empty() || rng.chance(40) ? "<empty>" : settings.syzygy;
        return rng.pick(std::vector<std::string>{"/nonexistent", dir + "/none", "", "::::"});
    }
    if (n == "Live Book URL")  // never an address off this machine
        return good ? "http://127.0.0.1:9/cdb.php" : "not a url";
    if (n == "Live Book")  // stays off: no request ever leaves
        return good ? "false" : rng.pick(std::vector<std::string>{"TRUE", "yes", "1", ""});
    if (o.type == "check")
        return good ? (rng.chance(50) ? "true" : "false") : rng.pick(std::vector<std::string>{"TRUE", "yes", "", "1"});
    if (o.type == "spin") {
        int64_t hi = o.max;
        if (n == "Threads" || n == "Full depth threads")
            hi = std::min<int64_t>(hi, 2);
        else if (n == "Hash")
            hi = std::min<int64_t>(hi, 32);
        else if (n == "MultiPV")
            hi = std::min<int64_t>(hi, 6);
        if (good) {
            const int64_t v = o.min + int64_t(rng.next() % uint64_t(hi - o.min + 1));
            return rng.chance(10) ? std::to_string(v) + ".5" : std::to_string(v);
        }
        return rng.pick(std::vector<std::string>{std::to_string(o.min - 1), std::to_string(o.max + 1), "abc", "",
                                                 "1e999", "nan", "-"});
    }
    if (o.type == "combo") {
        if (!good)
            return rng.pick(std::vector<std::string>{"var", "foo", ""});
        std::string v = rng.pick(o.choices);
        if (rng.chance(30))
            std::transform(v.begin(), v.end(), v.begin(), ::tolower);
        return v;
    }
    if (o.type == "button")
        return good ? "" : "anything";
    return good ? "x" : "";
}

void Sequence::step_setoption() {
    if (rng.chance(5)) {
        send("setoption name No Such Option value 1");
        return;
    }
    const OptionInfo& o = options[size_t(rng.below(int(options.size())))];
    const bool good = rng.chance(60);
    const std::string value = option_value(o, good);
    std::string name = o.name;
    if (rng.chance(15))
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    send("setoption name " + name + (value.empty() && rng.chance(50) ? "" : " value " + value));
    if (o.name == "UCI_Chess960" && (value == "true" || value == "false"))
        chess960_option = value == "true";
    // These rebuild tables or load files: isready may wait for them.
    static const char* const slow[] = {"Hash",     "Threads",    "Clear Hash",         "EvalFile",
                                       "Use NNUE", "SyzygyPath", "Persisted learning", "Debug Log File"};
    for (const char* s : slow)
        slow_since_ready |= o.name == s;
    mark_stop();
}

void Sequence::step_position() {
    Game next;
    next.chess960 = chess960_option;
    std::string line = "position ";
    if (rng.chance(15)) {
        // Text that is no FEN leaves the position as it was.
        const std::string fen = rng.pick(BadFens);
        send(line + "fen " + fen + (rng.chance(50) ? " moves e2e4" : ""));
        if (board::fen_is_playable(fen, next.chess960, nullptr))
            game = Game{fen, {}, next.chess960};  // the engine's reading decides
        return;
    }
    if (rng.chance(3)) {
        send("position foo");
        return;
    }
    if (rng.chance(40)) {
        line += "startpos";
    } else {
        next.fen = rng.pick(GoodFens);
        line += "fen " + next.fen;
    }
    Board b(next);
    const int plies = rng.below(12);
    std::vector<std::string> texts;
    for (int i = 0; i < plies; ++i) {
        const std::vector<std::string> legal = legal_texts(b.pos);
        if (legal.empty())
            break;
        std::string m = rng.pick(legal);
        const Move move = board::parse_move(b.pos, m);
        b.states.emplace_back();
        b.pos.apply_move(move, b.states.back());
        texts.push_back(m);
    }
    // An illegal move ends the list; the moves after it are not played.
    if (!texts.empty() && rng.chance(15))
        texts.insert(texts.begin() + rng.below(int(texts.size())), rng.chance(50) ? "e2e5" : "xx");
    if (!texts.empty()) {
        line += " moves";
        for (const std::string& t : texts)
            line += " " + t;
    }
    send(line);
    // The engine plays the list up to the first text that is no legal move
    // (the stand-in may happen to be legal there).
    Board replay(Game{next.fen, {}, next.chess960});
    for (const std::string& t : texts) {
        const Move m = board::parse_move(replay.pos, t);
        if (m == NoMove)
            break;
        replay.states.emplace_back();
        replay.pos.apply_move(m, replay.states.back());
        next.moves.push_back(t);
    }
    game = next;
}

void Sequence::step_go() {
    Board b(game);
    const std::vector<std::string> legal = legal_texts(b.pos);
    Pending p;
    p.game = game;
    std::vector<std::string> words;
    const bool us_white = b.pos.side_to_move() == White;

    const int kind = rng.below(100);
    if (kind < 6) {
        // perft: a small one is checked against the count of this driver.
        const int depth = rng.chance(80) ? rng.range(1, 3) : rng.range(5, 6);
        words = {"perft", std::to_string(depth)};
        p.perft = true;
        p.finite = depth <= 3;
        if (p.finite)
            p.perft_nodes = board::perft_count(b.pos, depth);
    } else {
        const int limits = rng.range(1, 3);
        for (int i = 0; i < limits; ++i) {
            switch (rng.below(10)) {
            case 0:
            case 1: {
                const int d = rng.chance(85) ? rng.range(1, 6) : rng.range(-3, 0);
                words.insert(words.end(), {"depth", std::to_string(d)});
                break;
            }
            case 2: {
                const int64_t n = rng.chance(85) ? rng.range(1, 60000) : rng.range(-10, 0);
                words.insert(words.end(), {"nodes", std::to_string(n)});
                break;
            }
            case 3: {
                const int64_t t = rng.chance(85) ? rng.range(1, 200) : rng.range(-50, 0);
                words.insert(words.end(), {"movetime", std::to_string(t)});
                break;
            }
            case 4:
            case 5: {
                // Clocks, also zero, negative or huge.
                const int how = rng.below(10);
                std::string own = how < 6   ? std::to_string(rng.range(0, 3000))
                                  : how < 8 ? std::to_string(rng.range(-1000, 0))
                                            : rng.pick(HugeNumbers);
                const std::string other = std::to_string(rng.range(0, 3000));
                words.insert(words.end(), {"wtime", us_white ? own : other, "btime", us_white ? other : own});
                if (rng.chance(50))
                    words.insert(words.end(), {"winc", std::to_string(rng.range(0, 100)), "binc",
                                               std::to_string(rng.range(0, 100))});
                if (rng.chance(30))
                    words.insert(words.end(), {"movestogo", std::to_string(rng.range(-1, 40))});
                break;
            }
            case 6: words.insert(words.end(), {"mate", std::to_string(rng.range(1, 3))}); break;
            case 7: words.push_back("infinite"); break;
            case 8: words.push_back("ponder"); break;
            default:
                words.push_back("foo");  // no keyword: skipped
                break;
            }
        }
        if (rng.chance(4))
            words.push_back(rng.chance(50) ? "depth" : "movetime");  // a keyword without its value
        if (rng.chance(12)) {
            // searchmoves with legal and illegal texts, then maybe more keywords.
            std::vector<std::string> listed;
            const int n = rng.range(0, 4);
            for (int i = 0; i < n; ++i)
                listed.push_back(!legal.empty() && rng.chance(70)
                                     ? rng.pick(legal)
                                     : rng.pick(std::vector<std::string>{"e2e5", "zz", "a1a1", "e7e8q"}));
            std::vector<std::string> allowed;
            for (const std::string& t : listed)
                if (std::find(legal.begin(), legal.end(), t) != legal.end() && board::parse_move(b.pos, t) != NoMove)
                    allowed.push_back(t);
            words.insert(words.begin(), listed.begin(), listed.end());
            words.insert(words.begin(), "searchmoves");
            p.allowed = allowed;
        }
    }
    if (p.allowed.empty())
        p.allowed = legal;
    std::string line = "go";
    for (const std::string& w : words)
        line += " " + w;
    if (!p.perft) {
        // Whether the search ends by itself, from the limits as the engine reads them.
        std::istringstream is(line.substr(2));
        bool ponder_flag = false;
        const search::SearchLimits l = uci::parse_go(b.pos, is, ponder_flag);
        const int64_t own = l.time[b.pos.side_to_move()];
        p.finite = !l.infinite && !ponder_flag &&
                   ((l.depth && l.depth <= 6) || (l.nodes && l.nodes <= 60000) || (l.movetime && l.movetime <= 200) ||
                    (l.clock_given && own <= 3000));
    }
    p.command = line;
    mark_stop();  // a go ends the search before it
    pending.push_back(p);
    ++counters.gos;
    if (p.perft)
        ++counters.perfts;
    send(line);
    // Sometimes wait for the answer of a search that ends by itself.
    if (p.finite && rng.chance(50) && !wait_for([&] { return pending.empty(); }, settings.step_ms))
        fail("no answer within " + std::to_string(settings.step_ms) + " ms to: " + line);
}

void Sequence::step_isready() {
    readys.emplace_back(now_ms(), slow_since_ready);
    slow_since_ready = false;
    ++counters.readys;
    send("isready");
    const int limit = readys.back().second ? settings.slow_ready_ms : settings.ready_ms;
    if (!wait_for([&] { return readys.empty(); }, limit + 50))
        fail("no readyok within " + std::to_string(limit) + " ms");
}

// Replies of the Live Book server: prompt and slow answers, answers that are
// no answer (other statuses, bad bodies), hostile bytes, silence.
std::vector<test::BookReply> book_replies() {
    using test::http;
    const std::string move = "move:e2e4";
    return {
        {http("200 OK", move)},
        {http("200 OK", "move:e7e5")},
        {http("200 OK", "move:g1f3")},
        {http("200 OK", move + "\n")},
        {http("200 OK", "nobestmove")},
        {http("302 Found", move, "Location: /cdb.php?again\r\n")},
        {http("404 Not Found", move)},
        {http("500 Internal Server Error", move)},
        {http("200 OK", move + std::string(200000, ' '))},
        {http("200 OK", move, "X-Long: " + std::string(100000, 'x') + "\r\n")},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nmove:e2e4\r\n0\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nmove:e2e4"},
        {http("200 OK", std::string("\x1f\x8b\x08\x00garbage", 11), "Content-Encoding: gzip\r\n")},
        {std::string("\x01\x02\x03 not http\r\n\r\n")},
        {""},
        {http("200 OK", move), 300},
        {http("200 OK", move), 0, 150},
        {"", 0, 0, true},
    };
}

void Sequence::prepare_hostile_setting() {
    if (rng.chance(30)) {
        book.emplace();
        book->respond(rng.pick(book_replies()));
    }
    if (!rng.chance(30))
        return;
    special_dir = dir + "/special";
    std::filesystem::create_directories(special_dir + "/folder.nnue");
    mkfifo((special_dir + "/fifo.nnue").c_str(), 0644);
    std::filesystem::create_symlink("/dev/zero", special_dir + "/zero.nnue");
    // Tables of these names: a folder, a FIFO and a device.
    std::filesystem::create_directories(special_dir + "/tables/KQvK.rtbw");
    mkfifo((special_dir + "/tables/KRvK.rtbw").c_str(), 0644);
    std::filesystem::create_symlink("/dev/zero", special_dir + "/tables/KBvK.rtbw");
    // Experience files that are no files.
    switch (rng.below(4)) {
    case 0: std::filesystem::create_directories(dir + "/experience.bin"); break;
    case 1: std::filesystem::create_directories(dir + "/experience.lock"); break;
    case 2: std::filesystem::create_directories(dir + "/experience_new.bin"); break;
    default: mkfifo((dir + "/experience.bin").c_str(), 0644); break;
    }
}

// Switches the book on with a new server behaviour and a time limit.
void Sequence::step_book() {
    book->respond(rng.pick(book_replies()));
    send("setoption name Live Book URL value " + book->url());
    book_url_set = true;
    send("setoption name Live Book Timeout value " + std::to_string(rng.chance(30)   ? 0
                                                                    : rng.chance(50) ? rng.range(1, 300)
                                                                                     : rng.range(301, 10000)));
    if (rng.chance(30))
        send("setoption name Live Book Contribute value " + std::string(rng.chance(50) ? "true" : "false"));
    send("setoption name Live Book value true");
    mark_stop();
}

std::optional<std::string> Sequence::hostile_option_value(const OptionInfo& o, bool good) {
    const std::string& n = o.name;
    if (book && n == "Live Book URL" && good) {
        book_url_set = true;
        return book->url();
    }
    // On only once the address is this machine's server: the default one is not.
    if (book_url_set && n == "Live Book" && good)
        return std::string(rng.chance(60) ? "true" : "false");
    if (special_dir.empty() || good || !rng.chance(50))
        return std::nullopt;
    const std::vector<std::string> files = {special_dir + "/folder.nnue", special_dir + "/fifo.nnue",
                                            special_dir + "/zero.nnue"};
    if (n == "EvalFile" || n == "Debug Log File")
        return rng.pick(files);
    if (n == "SyzygyPath")
        return special_dir + "/tables";
    return std::nullopt;
}

// A position with odd castling rights, in the variant the option says (and
// sometimes switched first). In standard chess the d printout must show only
// the rights standard chess can have; in either variant every move the
// driver makes and every bestmove must leave the king safe.
void Sequence::step_castling_position() {
    ++counters.castling_positions;
    if (rng.chance(40)) {
        chess960_option = !chess960_option;
        send(std::string("setoption name UCI_Chess960 value ") + (chess960_option ? "true" : "false"));
    }
    Game next;
    next.chess960 = chess960_option;
    next.fen = rng.pick(CastlingFens);
    Board b(next);
    const int plies = rng.chance(50) ? 0 : rng.range(1, 6);
    std::string line = "position fen " + next.fen;
    for (int i = 0; i < plies; ++i) {
        const std::vector<std::string> legal = legal_texts(b.pos);
        if (legal.empty())
            break;
        const std::string m = rng.pick(legal);
        if (leaves_king_attacked(Game{next.fen, next.moves, next.chess960}, m))
            fail("the legal move " + m + " leaves the king attacked after position fen " + next.fen);
        b.states.emplace_back();
        b.pos.apply_move(board::parse_move(b.pos, m), b.states.back());
        next.moves.push_back(m);
    }
    if (!next.moves.empty()) {
        line += " moves";
        for (const std::string& m : next.moves)
            line += " " + m;
    }
    send(line);
    game = next;
    if (next.moves.empty() && !next.chess960 && rng.chance(70)) {
        castling_fields.push_back(standard_castling_field(next.fen));
        send("d");
    }
}

// Standard error lines of bench totals so far.
int Sequence::bench_reports() const {
    const std::string text = engine->error_text();
    int n = 0;
    for (size_t at = text.find("Nodes/second"); at != std::string::npos; at = text.find("Nodes/second", at + 1))
        ++n;
    return n;
}

// Draws the arguments of a bench: mostly ones that make a short bench, also
// every limit type, and bad ones. `good` tells whether the engine is to run
// it (by the rules of its arguments, worked out here), `finite` whether it
// ends by itself within the step time.
std::string Sequence::bench_arguments(bool& good, bool& finite, std::string& positions, std::string& type, int& limit) {
    good = true;
    std::string hash = std::to_string(rng.range(1, 32)), threads = std::to_string(rng.range(1, 2));
    if (rng.chance(8)) {
        hash = rng.pick(std::vector<std::string>{"0", "x", "-1", "99999999999", "16.5"});
        good = false;
    }
    if (rng.chance(8)) {
        threads = rng.pick(std::vector<std::string>{"0", "513", "y", ""});
        good &= threads.empty();  // an empty one is the default
    }
    const int kind = rng.below(100);
    positions = kind < 45 ? "current" : kind < 70 ? "default" : kind < 85 ? "file" : "bad";
    if (positions == "file") {
        const std::string file = dir + "/bench" + std::to_string(files++) + ".epd";
        std::ofstream out(file);
        const int n = rng.range(1, 4);
        for (int i = 0; i < n; ++i)
            out << (rng.chance(80)   ? rng.pick(GoodFens)
                    : rng.chance(50) ? rng.pick(CastlingFens)
                                     : rng.pick(BadFens))
                << "\n";
        positions = file;
    } else if (positions == "bad") {
        std::vector<std::string> bad = {"/nonexistent/positions.epd", dir};
        if (!special_dir.empty())
            bad.insert(bad.end(), {special_dir + "/fifo.nnue", special_dir + "/zero.nnue"});
        positions = rng.pick(bad);
        good = false;
    }
    const bool many = positions == "default";
    std::string limit_text;
    switch (rng.below(9)) {
    case 0: type = "depth", limit = rng.range(1, many ? 2 : 5); break;
    case 1: type = "nodes", limit = rng.range(1, many ? 2000 : 50000); break;
    case 2: type = "movetime", limit = rng.range(1, many ? 5 : 100); break;
    case 3: type = "perft", limit = rng.range(1, many ? 2 : 3); break;
    case 4: type = "mate", limit = rng.range(1, 3); break;
    case 5: type = "eval", limit = 13; break;
    case 6: type = rng.pick(std::vector<std::string>{"infinite", "ponder", "wtime", "foo"}), limit = 1; break;
    default: type = "depth", limit = rng.range(20, 60); break;  // long: ended by a command
    }
    limit_text = std::to_string(limit);
    good &= type != "infinite" && type != "ponder" && type != "wtime" && type != "foo";
    if (type != "eval" && rng.chance(8)) {
        limit_text = rng.pick(std::vector<std::string>{"0", "-3", "abc", "2.5"});
        good = false;
    }
    finite = good && type != "mate" && !(type == "depth" && limit >= 20);
    const std::string evaluation = rng.pick(std::vector<std::string>{"mixed", "classical", "NNUE", "other"});
    return hash + " " + (threads.empty() ? "1" : threads) + " " + limit_text + " " + positions + " " + type + " " +
           evaluation;
}

// A bench, then isready while it runs, a stop, another command, or the wait
// for its end. Its totals must come; a refused one runs nothing.
void Sequence::step_bench() {
    // The searches of earlier go commands answer first.
    send("stop");
    mark_stop();
    if (!wait_for([&] { return pending.empty(); }, settings.step_ms)) {
        fail("no answer to " + pending.front().command + " after stop");
        return;
    }
    bool good = false, finite = false;
    std::string positions, type;
    int limit = 0;
    const std::string arguments = bench_arguments(good, finite, positions, type, limit);
    const int reports = bench_reports();
    ++counters.benches;
    counters.benches_refused += !good;
    bench_on = true;
    send("bench " + arguments);
    if (!good) {
        step_isready();
        bench_on = false;
        wait_for([] { return false; }, 50);
        if (bench_reports() != reports)
            fail("a bench ran with arguments it should refuse: " + arguments);
        return;
    }
    if (rng.chance(40))
        step_isready();
    const bool interrupted = !finite || rng.chance(50);
    if (!interrupted) {
        if (!wait_for([&] { return bench_reports() > reports; }, settings.step_ms))
            fail("bench " + arguments + " did not end within " + std::to_string(settings.step_ms) + " ms");
    } else {
        ++counters.benches_interrupted;
        if (rng.chance(40))
            std::this_thread::sleep_for(std::chrono::milliseconds(rng.range(1, 200)));
        const int how = rng.below(100);
        if (how < 15) {
            // The sequence ends now: quit or the end of input ends the bench.
            finish_now = true;
            return;
        }
        if (how < 65) {
            send("stop");
        } else {
            send(rng.pick(std::vector<std::string>{"position startpos", "ucinewgame", "setoption name Hash value 16",
                                                   "compiler", "eval"}));
            slow_since_ready = true;
        }
        if (!wait_for([&] { return bench_reports() > reports; }, settings.step_ms))
            fail("bench " + arguments + " went on after a command that ends it");
    }
    // Everything the bench printed comes before this readyok.
    step_isready();
    bench_on = false;
    if (failure.empty() && !interrupted && type == "perft" && positions == "current") {
        const std::string text = engine->error_text();
        const size_t at = text.rfind("Nodes searched  : ");
        Board b(game);
        const uint64_t expected = board::perft_count(b.pos, limit);
        if (at == std::string::npos || std::strtoull(text.c_str() + at + 18, nullptr, 10) != expected)
            fail("bench " + arguments + " counted other than " + std::to_string(expected) + " nodes");
    }
    // The bench leaves its last position, and the default list turns
    // Chess960 off at its end.
    if (positions == "default")
        chess960_option = false;
    send("position startpos");
    game = Game{board::StartFen, {}, chess960_option};
}

std::string Sequence::run() {
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/orvane";
    std::filesystem::remove(program);
    std::filesystem::create_symlink(settings.engine, program);
    prepare_hostile_setting();
    engine.emplace(std::vector<std::string>{}, dir, program);
    if (!engine->started())
        return "the engine did not start";
    if (book && rng.chance(60))
        step_book();

    const int steps = rng.range(3, 14);
    for (int i = 0; i < steps && failure.empty() && !finish_now; ++i) {
        const int r = rng.below(100);
        if (r < 26)
            step_go();
        else if (r < 38) {
            send("stop");
            mark_stop();
        } else if (r < 44)
            send("ponderhit");
        else if (r < 56)
            step_isready();
        else if (r < 61) {
            send("ucinewgame");
            slow_since_ready = true;
            mark_stop();
        } else if (r < 78)
            step_setoption();
        else if (r < 92) {
            if (book && rng.chance(40))
                step_book();
            else if (rng.chance(30))
                step_castling_position();
            else if (rng.chance(15))
                step_bench();
            else
                step_position();
        } else if (r < 94)
            send(rng.chance(50) ? "" : "nonsense command");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(rng.range(1, 60)));
        if (failure.empty() && engine->wait_exit(0) != -1)
            fail("the engine exited before quit");
        // Take what the engine printed so far.
        wait_for([] { return false; }, 0);
    }
    if (failure.empty()) {
        // The end: quit, or sometimes just the end of input.
        quitting = true;
        mark_stop();
        if (rng.chance(85))
            send("quit");
        else {
            log.push_back("<end of input>");
            engine->close_stdin();
        }
        wait_for([&] { return pending.empty() && readys.empty(); }, settings.step_ms);
        if (failure.empty() && !pending.empty())
            fail("no answer to " + pending.front().command + " after quit");
        if (failure.empty() && !readys.empty())
            fail("isready unanswered at the end");
        const int status = engine->wait_exit(settings.step_ms);
        if (failure.empty() && status != 0)
            fail(status == -1 ? "the engine did not exit after quit" : "exit status " + std::to_string(status));
        std::optional<std::string> line;
        while ((line = engine->read_line(0)))
            handle(*line);
    }
    const int status = engine->wait_exit(0);
    const std::string errors = engine->error_text();
    engine.reset();  // kills an engine still running
    if (book)
        counters.book_requests += int64_t(book->requests().size());
    counters.special_sequences += !special_dir.empty();
    ++counters.sequences;
    if (failure.empty())
        return "";
    std::string report = failure + " (exit status " + (status == -1 ? "none yet" : std::to_string(status)) + ")";
    report += "\n  commands:";
    for (const std::string& l : log)
        report += "\n    " + l;
    if (!errors.empty())
        report += "\n  standard error (end):\n" + errors.substr(errors.size() > 600 ? errors.size() - 600 : 0);
    return report;
}

std::vector<OptionInfo> read_option_list(const std::string& engine) {
    test::UciDriver driver({}, "", engine);
    driver.send("uci");
    bool found = false;
    std::vector<std::string> lines = driver.read_until("uciok", 10000, &found);
    driver.send("quit");
    driver.wait_exit(5000);
    return found ? parse_options(lines) : std::vector<OptionInfo>{};
}

}  // namespace

int main(int argc, char* argv[]) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--count")
            s.count = std::atoi(value().c_str());
        else if (a == "--seed")
            s.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--first")
            s.first = std::atoi(value().c_str());
        else if (a == "--jobs")
            s.jobs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--ready-ms")
            s.ready_ms = std::atoi(value().c_str());
        else if (a == "--step-ms")
            s.step_ms = std::atoi(value().c_str());
        else if (a == "--syzygy")
            s.syzygy = value();
        else if (a == "--verbose")
            s.verbose = true;
        else if (s.engine.empty() && a[0] != '-')
            s.engine = a;
        else {
            std::fprintf(stderr, "uci_sequences: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (s.engine.empty()) {
        std::fprintf(stderr,
                     "Usage: uci_sequences ENGINE [--count N] [--seed S] [--first K] [--jobs J] "
                     "[--ready-ms MS] [--step-ms MS] [--syzygy DIR] [--verbose]\n");
        return 2;
    }
    s.engine = std::filesystem::absolute(s.engine).string();
    uci::init_tables();

    const std::vector<OptionInfo> options = read_option_list(s.engine);
    if (options.empty()) {
        std::fprintf(stderr, "uci_sequences: no option list from %s\n", s.engine.c_str());
        return 1;
    }
    char pattern[] = "/tmp/uci-sequences-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }

    Counters counters;
    std::atomic<int> next{s.first};
    std::mutex print_mutex;
    const int64_t start = now_ms();
    std::vector<std::thread> workers;
    for (int j = 0; j < s.jobs; ++j) {
        workers.emplace_back([&, j] {
            const std::string dir = std::string(root) + "/worker" + std::to_string(j);
            for (int i; (i = next++) < s.first + s.count;) {
                std::filesystem::remove_all(dir);
                Sequence seq(s, options, i, dir, counters);
                const std::string failure = seq.run();
                std::lock_guard<std::mutex> lock(print_mutex);
                if (!failure.empty()) {
                    ++counters.failures;
                    std::printf("FAIL sequence %d (seed %llu): %s\n", i, (unsigned long long)s.seed, failure.c_str());
                } else if (s.verbose) {
                    std::printf("ok sequence %d\n", i);
                }
                std::fflush(stdout);
            }
            std::filesystem::remove_all(dir);
        });
    }
    for (std::thread& t : workers)
        t.join();
    std::filesystem::remove_all(root);

    const int64_t failures = counters.failures;
    std::printf(
        "%lld sequences, %lld commands, %lld go (%lld perft), %lld bestmove, %lld isready; "
        "slowest readyok %lld ms (%lld ms after a table rebuild); %.1f s\n",
        (long long)counters.sequences, (long long)counters.commands, (long long)counters.gos,
        (long long)counters.perfts, (long long)counters.bestmoves, (long long)counters.readys,
        (long long)counters.max_ready_ms, (long long)counters.max_slow_ready_ms, double(now_ms() - start) / 1000.0);
    std::printf("%lld Live Book requests to the sequences' servers, %lld sequences with special files as paths\n",
                (long long)counters.book_requests, (long long)counters.special_sequences);
    std::printf("%lld castling positions, %lld bench (%lld refused, %lld ended by a command or the end)\n",
                (long long)counters.castling_positions, (long long)counters.benches,
                (long long)counters.benches_refused, (long long)counters.benches_interrupted);
    std::printf("%lld passed, %lld failed\n", (long long)(counters.sequences - failures), (long long)failures);
    return failures == 0 ? 0 : 1;
}
