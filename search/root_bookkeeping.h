// What the root node keeps of its moves: the candidates of the group it searches, each move's score and line,
// and the report of the move it starts on.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "search/thread.h"

namespace orvane::search {

// True when `move` is a root candidate of the group the thread searches now
// (candidates pv_index up to pv_last).
bool in_root_group(const Thread& thread, Move move);

// Reports the root move that the main thread starts on, once the search has
// run for a while (before that the report would only be noise).
void report_current_move(const Thread& thread, const board::Position& pos, Depth depth, Move move, int moves_tried);

// Keeps a searched root move's result for the iteration: the first move, or
// one that beats alpha, keeps its score, the selective depth and its line
// (the move and `child_line`), and a later one that beats alpha counts as a
// change of the best move. A move that fails low is marked unsearched.
void note_root_move(Thread& thread, Move move, Value value, bool first, bool beats_alpha, const Move* child_line);

}  // namespace orvane::search
