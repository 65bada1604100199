// Hand-written evaluation: material, pawns, piece activity, king safety, threats, passed pawns, space and scaling.
#pragma once

#include "board/position.h"
#include "board/types.h"

namespace orvane::eval {

// Term groups switched off when playing weakened; written by the root driver
// at every `go` before the search threads start.
inline bool elo_gate_pieces = true;     // piece terms, mobility, pawn structure, passed pawns
inline bool elo_gate_winnable = true;   // winnable correction
inline bool elo_gate_imbalance = true;  // material imbalance

// Rows of the trace: piece types 1..5 use their own index, King holds king safety.
enum Term : int {
    TermMaterial = 8,
    TermImbalance,
    TermMobility,
    TermThreat,
    TermPassed,
    TermSpace,
    TermWinnable,
    TermTotal,
    TermCount
};

// Per-term scores of one traced evaluation, by term and colour.
struct TermTable {
    Score scores[TermCount][2];
};

// King-safety penalty for a danger sum: nothing up to 100, then quadratic in the middlegame.
constexpr Score king_danger_penalty(int danger) {
    return danger > 100 ? score_pack(danger * danger / 4096, danger / 16) : ZeroScore;
}

// Danger added by the enemy's safe checks against a king, and the squares of
// its unsafe checks. The lines are the king's rook and bishop rays, the knight
// squares its knight jumps; their_attacks is indexed by piece type.
struct CheckDanger {
    int danger;
    Bitboard unsafe;
};
CheckDanger check_danger(Bitboard rook_lines, Bitboard bishop_lines, Bitboard knight_squares,
                         const Bitboard their_attacks[PieceTypeSlots], Bitboard our_queen_attacks, Bitboard safe);

// Value of the position for the side to move, tempo included. Uses the
// owner's material and pawn tables and style; a position without an owner is
// evaluated with a shared fallback that only the command-loop thread may use.
Value classical_value(const board::Position& pos);

// The same evaluation recording every term; the first lazy exit depends on
// the neutral style alone, not on the position's shallow-node flag.
Value traced_classical_value(const board::Position& pos, TermTable& terms);

}  // namespace orvane::eval
