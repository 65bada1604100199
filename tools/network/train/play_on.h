// Training positions that no game reached: a record played on by random legal moves and scored with the classical
// evaluation.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "search/worker_data.h"
#include "tools/network/datagen/record.h"

namespace orvane::tools {

constexpr int MaxPlayOnPlies = 32;
constexpr int QuiescencePlies = 16;  // deepest capture sequence followed when scoring by quiescence

// Scratch space of one thread for playing on from records.
struct Playout {
    search::WorkerData worker;
    board::PositionState states[MaxPlayOnPlies + 1];
    board::PositionState capture_states[QuiescencePlies + 1];
    board::Position pos;
};

// How a played-on position is scored: the classical evaluation of the
// position itself, or a quiescence search over captures (and check evasions)
// with the classical evaluation at its leaves, so that a piece left hanging
// by a random move counts as lost.
enum class PlayOnScore { Static, Quiescence };

// The quiescence value of `pos` for the side to move: stand pat on the
// classical evaluation, then captures that lose no material by the exchange
// rule; in check, every evasion (mated is -MateValue + ply).
Value quiescence_value(board::Position& pos, Value alpha, Value beta, int ply, board::PositionState* states);

// The record's position after 1 to `max_plies` (at most MaxPlayOnPlies)
// random legal moves drawn from `random`, scored with the classical
// evaluation (or its quiescence value), with the record's game result and a
// ply count moved on. The search evaluates many positions that no game
// reaches (a piece just taken, a poor move tried), and the network has to
// agree with the classical evaluation there too, since the engine mixes the
// two. Returns the record
// itself when no move can be made or the position reached is in check (the
// search does not evaluate those).
Record play_on(const Record& r, int max_plies, uint64_t random, Playout& p, PlayOnScore scoring = PlayOnScore::Static);

}  // namespace orvane::tools
