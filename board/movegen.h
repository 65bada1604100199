// Move generation: captures, quiet moves, quiet checks, evasions, all pseudo-legal and legal moves.
#pragma once

#include "board/position.h"
#include "board/types.h"

namespace orvane::board {

enum MoveGenKind {
    CaptureGen,     // not in check: captures, en passant, queen promotions (and checking knight ones)
    QuietGen,       // not in check: non-captures, castling, under-promotions
    QuietCheckGen,  // not in check: quiet non-promoting moves that give check
    EvasionGen,     // in check: king moves, blocks and captures of a single checker
    AllGen,         // not in check: every pseudo-legal move
    LegalGen,       // any: every legal move
};

// Writes the moves of kind K into out (only the move half of each entry) and
// returns the end of what it wrote. Never writes more than MaxMoves entries.
template <MoveGenKind K>
ScoredMove* generate_moves(const Position& pos, ScoredMove* out);

ScoredMove* generate_moves(MoveGenKind kind, const Position& pos, ScoredMove* out);

// The legal moves of a position, generated on construction.
struct LegalMoveList {
    explicit LegalMoveList(const Position& pos) : last(generate_moves<LegalGen>(pos, moves)) {}
    LegalMoveList(const LegalMoveList&) = delete;
    LegalMoveList& operator=(const LegalMoveList&) = delete;

    const ScoredMove* begin() const { return moves; }
    const ScoredMove* end() const { return last; }
    int size() const { return int(last - moves); }
    bool contains(Move m) const {
        for (const ScoredMove* it = moves; it != last; ++it)
            if (it->move == m)
                return true;
        return false;
    }

    ScoredMove moves[MaxMoves];
    ScoredMove* last;
};

}  // namespace orvane::board
