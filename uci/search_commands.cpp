// The search-side commands of the command loop: go, stop, ponderhit, ucinewgame, bench, compiler and eval.
#include "uci/search_commands.h"

#include <string>

#include "board/perft.h"
#include "uci/command_loop.h"
#include "uci/format.h"
#include "uci/output.h"

namespace orvane::uci {

void start_search(board::Position& pos, std::unique_ptr<board::StateHistory>& states,
                  const search::SearchLimits& limits, bool ponder) {
    if (limits.perft > 0) {
        std::lock_guard<std::mutex> lock(OutputLock);
        uint64_t total = board::perft_count(pos, limits.perft, [&](Move m, uint64_t count) {
            print_locked(format_move(m, pos.is_chess960()) + ": " + std::to_string(count));
        });
        print_locked("\nNodes searched: " + std::to_string(total) + "\n");
        return;
    }
    sync_print("info string The search is not available in this build");
}

void stop_search() {}

void ponder_hit() {}

void new_game() { clear_for_new_game(); }

void run_bench(board::Position&, std::istream&) { sync_print("info string bench is not available in this build"); }

void print_compiler() { sync_print("info string compiler is not available in this build"); }

void print_eval(const board::Position&) { sync_print("info string eval is not available in this build"); }

}  // namespace orvane::uci
