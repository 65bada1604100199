// Coordinate text of moves: writing a move and finding the legal move a text names.
#pragma once

#include <string>

#include "board/types.h"

namespace orvane::board {

struct Position;

// Coordinate text: "(none)" for NoMove, "0000" for NullMove, castling as the
// king's two-square step unless `chess960`, promotions with a lower-case letter.
std::string format_move(Move m, bool chess960);

// The legal move of `pos` whose text equals `text` (a fifth character is
// compared in lower case), or NoMove.
Move parse_move(const Position& pos, const std::string& text);

}  // namespace orvane::board
