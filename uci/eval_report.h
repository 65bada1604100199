// Text report of the classical evaluation term by term, behind the `eval` command.
#pragma once

#include <string>

#include "board/position.h"
#include "board/types.h"

namespace orvane::uci {

// The term table, the classical value and, when the network is in use, the
// network value, then the final evaluation, all in pawns from White's view.
// A side to move in check gets only "Final evaluation: none (in check)".
std::string trace_evaluation(const board::Position& pos);

}  // namespace orvane::uci
