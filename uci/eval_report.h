// The report of the `eval` command: the classical term table, the network's value and the blended evaluation.
#pragma once

#include <string>

#include "board/position.h"

namespace orvane::uci {

// The term table, the classical value and, when the network is in use, the
// network value, then the final evaluation, all in pawns from White's view.
// A side to move in check gets only "Final evaluation: none (in check)".
std::string evaluation_report(const board::Position& pos);

}  // namespace orvane::uci
