// FEN text: the start position, square and placement text, and the check of a FEN from outside.
#pragma once

#include <string>

#include "board/types.h"

namespace orvane::board {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Text of a square, e.g. "e4".
std::string square_text(Square s);

// Piece-placement field of a FEN for 64 cells indexed by square, each a piece
// letter of " PNBRQK  pnbrqk" or 0 for an empty square (for tools and tests
// that build positions square by square).
std::string placement_text(const char* cells);
// The same for 64 piece codes indexed by square (NoPiece for an empty square).
std::string placement_text(const Piece* pieces);

// Checks that fen has the shape of a FEN (a board of 8 ranks of 8 squares,
// "w" or "b", then optionally the castling letters, the en passant square and
// the two move counters, nothing after them), then sets up a scratch position
// from it and checks that it describes a playable position: one king per side, at most 16 pieces per side, no pawn
// on the first or last rank, the side not to move not in check, the
// placement within the board, every castling letter matched by a rook.
// On failure returns false and, if reason is not null, stores a short reason.
bool fen_is_playable(const std::string& fen, bool chess960, std::string* reason);

// Castling rights of fen that a Chess960 reading keeps and a standard reading
// drops (king off e1/e8 or rook off its corner), as rook-file letters
// (upper case for White); empty when there are none.
std::string castling_dropped_in_standard(const std::string& fen);

}  // namespace orvane::board
