// The UCI command loop, program start-up and the reset for a new game.
#include "uci/command_loop.h"

#include <charconv>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "board/fen.h"
#include "board/move_text.h"
#include "board/position.h"
#include "board/state_history.h"
#include "learning/learning.h"
#include "livebook/live_book.h"
#include "nnue/network.h"
#include "platform/platform.h"
#include "search/limits.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "uci/format.h"
#include "uci/options.h"
#include "uci/output.h"
#include "uci/search_commands.h"
#include "uci/startup.h"

namespace orvane::uci {

namespace {

// The game position of the loop and the records of its moves. The records are
// handed to the search by "go"; the pointer is empty after that until the next
// "position".
board::Position game_position;
std::unique_ptr<board::StateHistory> game_states;

// Thread data that the loop's positions are made for: its own tables, not a
// search thread's, since it must outlive every resize of the pool and
// commands may evaluate the position while a search runs.
search::WorkerData* position_owner() {
    static search::WorkerData* owner = new search::WorkerData();
    return owner;
}

// Reads the next token as an integer of type T; a missing or malformed number
// leaves `field` unchanged and gives false. A number too large for T is held
// at T's largest (or smallest) value.
template <typename T>
bool read_number(std::istream& is, T& field) {
    std::string token;
    if (!(is >> token))
        return false;
    T value{};
    const char* first = token.data();
    const char* last = first + token.size();
    if (*first == '+')
        ++first;
    auto [end, error] = std::from_chars(first, last, value);
    if (end != last)
        return false;
    if (error == std::errc::result_out_of_range)
        value = *first == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else if (error != std::errc())
        return false;
    field = value;
    return true;
}

// The words of the go command that are no move text.
bool is_go_keyword(const std::string& token) {
    static const char* const keywords[] = {"searchmoves", "wtime",    "winc",  "btime", "binc",
                                           "movestogo",   "depth",    "nodes", "mate",  "perft",
                                           "movetime",    "infinite", "ponder"};
    for (const char* k : keywords)
        if (token == k)
            return true;
    return false;
}

void set_position(const std::string& fen, bool chess960) {
    game_states = std::make_unique<board::StateHistory>(1);
    game_position.set_from_fen(fen, chess960, &game_states->back(), position_owner());
}

void position_command(std::istream& is) {
    std::string token, fen;
    is >> token;
    if (token == "startpos") {
        fen = board::StartFen;
        is >> token;  // normally "moves"
    } else if (token == "fen") {
        while (is >> token && token != "moves")
            fen += token + " ";
    } else
        return;

    bool chess960 = bool_option("UCI_Chess960");
    std::string reason;
    if (!board::fen_is_playable(fen, chess960, &reason)) {
        sync_print("info string Invalid FEN: " + reason);
        return;
    }
    if (!chess960) {
        const std::string dropped = board::castling_dropped_in_standard(fen);
        if (!dropped.empty())
            sync_print("info string Castling " + dropped +
                       " dropped: without UCI_Chess960 the king castles only from e1 or e8 with a corner rook");
    }
    set_position(fen, chess960);

    while (is >> token) {
        Move m = board::parse_move(game_position, token);
        if (m == NoMove)
            break;
        game_states->emplace_back();
        game_position.apply_move(m, game_states->back(), game_position.move_gives_check(m));
    }
}

void go_command(std::istream& is) {
    // A go during a search first ends that one, with its bestmove.
    finish_search();
    bool ponder = false;
    search::SearchLimits limits = parse_go(game_position, is, ponder);
    start_search(game_position, game_states, limits, ponder);
}

void setoption_command(std::istream& is) {
    std::string token, name, value;
    is >> token;  // "name"
    while (is >> token && token != "value")
        name += (name.empty() ? "" : " ") + token;
    while (is >> token)
        value += (value.empty() ? "" : " ") + token;
    if (!set_option(name, value))
        sync_print("info string No such option: " + printable_excerpt(name));
}

void uci_command() {
    std::ostringstream text;
    text << "id name " << engine_identity(true) << "\n";
    print_options(text);
    text << "\nuciok";
    sync_print(text.str());
}

}  // namespace

search::SearchLimits parse_go(const board::Position& pos, std::istream& is, bool& ponder) {
    search::SearchLimits limits;
    limits.start_time = platform::now_ms();
    ponder = false;
    std::string token;
    bool pending = false;  // `token` is a keyword that ended a searchmoves list
    while (pending || is >> token) {
        pending = false;
        if (token == "searchmoves") {
            // Moves up to the next keyword; texts that are no legal move are left out.
            while (is >> token) {
                if (is_go_keyword(token)) {
                    pending = true;
                    break;
                }
                const Move m = board::parse_move(pos, token);
                if (m != NoMove)
                    limits.searchmoves.push_back(m);
            }
        } else if (token == "wtime")
            limits.clock_given |= read_number(is, limits.time[White]);
        else if (token == "btime")
            limits.clock_given |= read_number(is, limits.time[Black]);
        else if (token == "winc")
            read_number(is, limits.inc[White]);
        else if (token == "binc")
            read_number(is, limits.inc[Black]);
        else if (token == "movestogo")
            read_number(is, limits.movestogo);
        else if (token == "depth")
            read_number(is, limits.depth);
        else if (token == "nodes")
            read_number(is, limits.nodes);
        else if (token == "movetime")
            read_number(is, limits.movetime);
        else if (token == "mate")
            read_number(is, limits.mate);
        else if (token == "perft")
            read_number(is, limits.perft);
        else if (token == "infinite")
            limits.infinite = 1;
        else if (token == "ponder")
            ponder = true;
    }
    return limits;
}

void clear_for_new_game() {
    finish_search();
    livebook::reload_book_counters();
    search::tt::clear_if_used();
    search::clear_threads();
    tablebases::init_tablebases(option_text("SyzygyPath"));
}

bool execute_command(const std::string& line) {
    std::istringstream is(line);
    std::string token;
    is >> token;
    // A running bench answers readiness and passes a ponderhit on; a stop
    // ends it, and so does any other command before it runs.
    if (bench_running() && token != "isready" && token != "ponderhit") {
        if (token == "stop") {
            stop_bench();
            return true;
        }
        finish_bench();
    }
    return run_command(line);
}

bool run_command(const std::string& line) {
    std::istringstream is(line);
    std::string token;
    is >> token;

    if (token == "quit") {
        // The running search ends first: its result belongs to the saved
        // learning, and the store must not change while it is written.
        finish_search();
        learning::quit_learning();
        return false;
    }
    if (token == "stop")
        stop_search();
    else if (token == "ponderhit")
        ponder_hit();
    else if (token == "uci")
        uci_command();
    else if (token == "setoption")
        setoption_command(is);
    else if (token == "go")
        go_command(is);
    else if (token == "position")
        position_command(is);
    else if (token == "ucinewgame")
        new_game();
    else if (token == "isready")
        sync_print("readyok");
    else if (token == "flip") {
        // The flip rewrites the current record; once "go" has handed the
        // records to the search, take a fresh one instead of touching theirs.
        if (!game_states)
            set_position(game_position.to_fen(), game_position.is_chess960());
        game_position.flip_sides();
    } else if (token == "bench")
        run_bench(game_position, is);
    else if (token == "d")
        sync_print(game_position.board_printout() + tablebases::tablebase_report(game_position));
    else if (token == "eval")
        print_eval(game_position);
    else if (token == "compiler")
        print_compiler();
    else
        sync_print("info string Unknown command: " + printable_excerpt(line));
    return true;
}

void command_loop(int argc, char* argv[]) {
    set_position(board::StartFen, false);

    if (argc > 1) {
        std::string line;
        for (int i = 1; i < argc; ++i)
            line += std::string(argv[i]) + " ";
        execute_command(line);
        wait_for_bench();
        return;
    }
    std::string line;
    while (true) {
        // Output that no longer reaches anyone ends the loop as the end of
        // input does.
        if (!std::cout || !std::getline(std::cin, line))
            line = "quit";
        if (!execute_command(line))
            break;
    }
}

int run_engine(int argc, char* argv[]) {
    platform::ignore_broken_pipe();
    std::cout << engine_identity(false) << std::endl;
    platform::init_paths(argc > 0 ? argv[0] : "");
    register_options();
    init_tables();
    search::resize_pool(size_t(int_option("Threads")));
    search::mark_full_depth(int(int_option("Full depth threads")));
    clear_for_new_game();
    nnue::init_network(option_equals("Use NNUE", "true"), option_text("EvalFile"), platform::launch_directory());
    command_loop(argc, argv);
    // Ends every thread, after the search that may still run.
    search::resize_pool(0);
    search::tt::release();
    return 0;
}

}  // namespace orvane::uci
