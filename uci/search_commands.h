// The search-side commands of the command loop: go, stop, ponderhit, ucinewgame, bench, compiler and eval.
#pragma once

#include <istream>
#include <memory>

#include "board/position.h"
#include "board/state_history.h"
#include "search/limits.h"

namespace orvane::uci {

// "go": runs the search of `limits` on `pos`. The records of `states` are
// handed over to the search when it needs them to outlive the command.
void start_search(board::Position& pos, std::unique_ptr<board::StateHistory>& states,
                  const search::SearchLimits& limits, bool ponder);

// Whether the main search thread is searching now (settings that its
// threads read must then wait for the next search).
bool search_running();

// "stop" and "ponderhit".
void stop_search();
void ponder_hit();

// Ends a running search (or perft) as "stop" does, so that it still answers,
// and waits until the main search thread is idle. Commands that change what
// a search uses call it first; it returns at once when no search runs.
void finish_search();

// "ucinewgame".
void new_game();

// "bench" with the rest of its line; `pos` is the loop's current position.
// Bad arguments get an info string and no bench. Otherwise the bench starts
// on a thread of its own and the command loop reads on: stop_bench() ends
// it early (its totals are still reported), wait_for_bench() lets it finish,
// finish_bench() does both. While it runs the loop may only answer
// "isready", pass "ponderhit" on and stop it; `pos` belongs to the bench.
void run_bench(board::Position& pos, std::istream& arguments);
bool bench_running();
void stop_bench();
void wait_for_bench();
void finish_bench();

// "compiler" and "eval".
void print_compiler();
void print_eval(const board::Position& pos);

}  // namespace orvane::uci
