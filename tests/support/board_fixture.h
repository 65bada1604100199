// A position for the unit tests, set from a FEN with the records and worker tables it needs.
#pragma once

#include <string>

#include "board/position.h"
#include "board/state_history.h"
#include "search/worker_data.h"

namespace orvane::test {

// The position of `line`: a FEN, optionally followed by "moves" and move
// words, which are played while they are legal. The worker owns the material
// and pawn tables the evaluation tests probe.
struct Board {
    search::WorkerData worker;
    board::StateHistory states{1};
    board::Position pos;

    explicit Board(const std::string& line, bool chess960 = false);
};

}  // namespace orvane::test
