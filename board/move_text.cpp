// Coordinate text of moves: writing a move and finding the legal move a text names.
#include "board/move_text.h"

#include <cctype>

#include "board/movegen.h"
#include "board/position.h"

namespace orvane::board {

namespace {

// Turns moves into coordinate text and back. Reading has no grammar of its own: parse_move()
// writes out the legal moves with format_move() and compares, so both directions follow the same
// rules.
void append_square(std::string& text, Square s) {
    text += char('a' + file_of(s));
    text += char('1' + rank_of(s));
}

}  // namespace

std::string format_move(Move m, bool chess960) {
    if (m == NoMove)
        return "(none)";
    if (m == NullMove)
        return "0000";
    Square from = move_from(m);
    Square to = move_to(m);
    // A castling move holds the rook's square as its destination, so e1h1 is written e1g1 and e1a1
    // is written e1c1.
    if (move_kind(m) == CastlingMove && !chess960)
        to = make_square(to > from ? 6 : 2, rank_of(from));
    std::string text;
    append_square(text, from);
    append_square(text, to);
    if (move_kind(m) == PromotionMove)
        text += " pnbrqk"[promoted_type(m)];
    return text;
}

Move parse_move(const Position& pos, const std::string& text) {
    std::string wanted = text;
    // Only the promotion letter is folded: e7e8Q can match e7e8q, but E2E4 matches nothing.
    if (wanted.size() == 5)
        wanted[4] = char(std::tolower((unsigned char)wanted[4]));
    if (wanted.size() < 4 || wanted.size() > 5)
        return NoMove;
    LegalMoveList moves(pos);
    for (const ScoredMove& sm : moves)
        if (format_move(sm.move, pos.is_chess960()) == wanted)
            return sm.move;
    return NoMove;
}

}  // namespace orvane::board
