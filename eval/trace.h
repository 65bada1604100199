// Text report of the classical evaluation term by term, behind the `eval` command.
#pragma once

#include <string>

#include "board/position.h"
#include "board/types.h"

namespace orvane::eval {

// The term table and the classical value, in pawns from White's view, each
// line ended by a line end. Not for a side to move in check (the report then
// has no table).
std::string classical_report(const board::Position& pos);

// `label`, then a value in pawns, then " (white side)" and a line end.
std::string white_side_line(const char* label, Value v_white);

}  // namespace orvane::eval
