// The root driver of every go: perft, settings, the Live Book, the search, the best thread and the bestmove line.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "board/types.h"
#include "search/search_types.h"

namespace orvane::search {

class MainThread;

// The MainThread's search(): runs one go from the limits in search::Limits.
void root_driver(MainThread& main);

// Counts the move tree of `depth` (>= 1), reporting each root move's count.
// The pool's stop flag ends it early; `stopped` then tells so.
uint64_t perft_count(board::Position& pos, int depth, bool* stopped = nullptr);

// Adds the table's move after the candidate's first move when its line has
// none; true when the line then holds a ponder move.
bool ponder_from_table(RootCandidate& candidate, board::Position& pos);

// A clear score, a long game or few enough pieces for the tablebases.
bool game_is_decided(const board::Position& pos, Value score);

// Random choice among the first `multipv` candidates of the MainThread for a
// weakened level below 20; the choice is remembered as the level's move.
Move pick_weakened_move(int level, int multipv);

// The choice of pick_weakened_move among `candidates`, advancing the
// xorshift generator `state`.
Move weakened_choice(const RootCandidates& candidates, int level, int multipv, uint64_t& state);

// Writes the per-search values of SearchSettings from UserSettings.
void publish_settings();

}  // namespace orvane::search
