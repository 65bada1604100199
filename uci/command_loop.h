// The UCI command loop, program start-up and the reset for a new game.
#pragma once

#include <istream>
#include <string>

#include "board/position.h"
#include "search/limits.h"

namespace orvane::uci {

// Start-up in its fixed order (banner, paths, options, tables, threads, new
// game, network), then the command loop, then shutdown. Returns the exit status.
int run_engine(int argc, char* argv[]);

// Reads commands until "quit" or the end of input. With command-line arguments
// after the program name, runs their concatenation once instead.
void command_loop(int argc, char* argv[]);

// Runs one command line against the loop's current position. Returns false
// when the command was "quit". A running bench is ended first, unless the
// command is "isready" or "ponderhit".
bool execute_command(const std::string& line);

// The same without looking at a bench: for the bench's own lines.
bool run_command(const std::string& line);

// Reads the arguments of "go" for a search of `pos`. A keyword's value that
// is not a number leaves its field 0; one too large for its field is held at
// the field's largest (or smallest) value. The move texts after
// "searchmoves" run up to the next keyword; those that are no legal move are
// left out, so a list without a legal move leaves every move allowed.
search::SearchLimits parse_go(const board::Position& pos, std::istream& is, bool& ponder);

// Reset shared by "ucinewgame", "Clear Hash" and the bench: ends a running
// search (it still answers), reloads the Live Book counters, clears the
// transposition table and the threads' tables, and re-initialises the
// tablebases.
void clear_for_new_game();

}  // namespace orvane::uci
