// The search-side commands of the command loop: go, stop, ponderhit, ucinewgame, bench, compiler and eval.
#include "uci/search_commands.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval/bitbase.h"
#include "learning/learning.h"
#include "nnue/network.h"
#include "platform/debug_counters.h"
#include "platform/platform.h"
#include "search/alpha_beta.h"
#include "search/variety.h"
#include "search/worker_pool.h"
#include "uci/bench.h"
#include "uci/command_loop.h"
#include "uci/eval_report.h"
#include "uci/options.h"
#include "uci/output.h"

namespace orvane::uci {

namespace {

// Tables for the positions of the eval command, which must not share the
// main search thread's tables while a search may run. Made on first use.
std::unique_ptr<search::WorkerData> eval_owner;

}  // namespace

void start_search(board::Position& pos, std::unique_ptr<board::StateHistory>& states,
                  const search::SearchLimits& limits, bool ponder) {
    search::launch_search(pos, states, limits, ponder);
}

bool search_running() { return search::search_running(); }

void stop_search() { search::request_stop(); }

void finish_search() {
    if (!search::search_running())
        return;
    stop_search();
    search::Pool.main()->wait_until_idle();
}

void ponder_hit() { search::request_ponderhit(); }

void new_game() {
    // The store must not change under a search that is still running.
    finish_search();
    learning::new_game_learning(true);
    clear_for_new_game();
    search::renew_variety_seed();
}

namespace {

// The bench runs on a thread of its own, so that the command loop goes on
// reading: "stop" and "quit" end it, "isready" is answered at once.
std::thread bench_thread;
std::atomic<bool> bench_stopped{false};

// Runs the lines of a bench list and reports the totals, also when a stop
// ended it early.
void run_bench_lines(board::Position& pos, const std::vector<std::string>& list) {
    const int total = count_bench_searches(list);
    int64_t start = platform::now_ms();
    uint64_t nodes = 0;
    int n = 1;
    for (const std::string& line : list) {
        if (bench_stopped.load())
            break;
        std::istringstream is(line);
        std::string command;
        is >> command;
        if (command == "go" || command == "eval") {
            std::cerr << "\nPosition: " << n++ << '/' << total << " (" << pos.to_fen() << ")" << std::endl;
            run_command(line);
            if (command == "go") {
                // A stop that came while this search was being started.
                if (bench_stopped.load())
                    stop_search();
                search::Pool.main()->wait_until_idle();
                nodes += search::nodes_searched();
            }
        } else if (command == "setoption" || command == "position") {
            run_command(line);
        } else if (command == "ucinewgame") {
            // The bench's own games are never saved to the learning files.
            learning::new_game_learning(false);
            clear_for_new_game();
            // Not timed: the clearing, the first touch of fresh pages and the
            // one-time bitbase that the first search would otherwise build.
            platform::populate_page_blocks();
            eval::init_bitbase();
            start = platform::now_ms();
        }
    }

    const int64_t elapsed = platform::now_ms() - start + 1;
    platform::print_debug_counters();
    std::cerr << "\n==========================="
              << "\nTotal time (ms) : " << elapsed << "\nNodes searched  : " << nodes
              << "\nNodes/second    : " << nodes * 1000 / uint64_t(elapsed) << std::endl;
}

}  // namespace

void run_bench(board::Position& pos, std::istream& arguments) {
    finish_bench();
    finish_search();
    std::string error;
    std::vector<std::string> list = build_bench_list(pos.to_fen(), arguments, &error);
    if (list.empty()) {
        sync_print("info string " + printable_excerpt(error));
        return;
    }
    bench_stopped.store(false);
    bench_thread = std::thread(run_bench_lines, std::ref(pos), std::move(list));
}

bool bench_running() { return bench_thread.joinable(); }

void stop_bench() {
    if (!bench_thread.joinable())
        return;
    bench_stopped.store(true);
    stop_search();
}

void wait_for_bench() {
    if (bench_thread.joinable())
        bench_thread.join();
}

void finish_bench() {
    stop_bench();
    wait_for_bench();
}

void print_compiler() { sync_print(build_description()); }

void print_eval(const board::Position& pos) {
    if (!eval_owner)
        eval_owner = std::make_unique<search::WorkerData>();
    board::StateHistory states(1);
    board::Position copy;
    copy.set_from_fen(pos.to_fen(), bool_option("UCI_Chess960"), &states.back(), eval_owner.get());
    if (!search_running())
        nnue::init_pending_network();
    nnue::verify_network(option_text("EvalFile"));
    std::string text = "\n";
    text += trace_evaluation(copy);
    sync_print(text);
}

}  // namespace orvane::uci
