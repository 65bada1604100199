// Position's static exchange test: whether a capture sequence on one square wins at least a threshold.
#include "board/position.h"

namespace orvane::board {

// Plays out the captures on one square without changing the position, with the cheapest attacker
// going first on each turn. It works on a local occupancy and attacker set, and takes pins from
// the current state record. The loop stops as soon as one side cannot improve its result.
bool Position::exchange_at_least(Move m, Value threshold) const {
    // Other move kinds count as an even trade, so they pass for thresholds up to 0.
    if (move_kind(m) != NormalMove)
        return 0 >= threshold;
    Square from = move_from(m), to = move_to(m);

    int swap = MaterialValue[MgPhase][board[to]] - threshold;
    if (swap < 0)
        return false;
    // Assumes the moved piece is lost for nothing in return. If the balance still holds, no
    // recapture can spoil it.
    swap = MaterialValue[MgPhase][board[from]] - swap;
    if (swap <= 0)
        return true;

    Bitboard occ = pieces() ^ SquareMask[from] ^ SquareMask[to];
    Color stm = color_of(board[from]);
    Bitboard attackers = attackers_of(to, occ);
    int res = 1;
    const Bitboard diagonal = type_pieces(Bishop, Queen), straight = type_pieces(Rook, Queen);

    while (true) {
        stm = opponent(stm);
        attackers &= occ;
        Bitboard mine = attackers & pieces(stm);
        if (!mine)
            break;
        // While a pinning slider is still on the board, the side's king blockers may not join in.
        if (state->pinning_sliders[opponent(stm)] & occ) {
            mine &= ~state->king_blockers[stm];
            if (!mine)
                break;
        }
        res ^= 1;

        Bitboard bb;
        if ((bb = mine & type_sets[Pawn])) {
            // res is 1 when the first mover recaptures, so a balance of exactly 0 counts in that
            // side's favour.
            if ((swap = PawnValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= bishop_attacks(to, occ) & diagonal;
        } else if ((bb = mine & type_sets[Knight])) {
            if ((swap = KnightValueMg - swap) < res)
                break;
            // A knight stands on no line to the target, so its leaving uncovers no slider.
            occ ^= SquareMask[lsb(bb)];
        } else if ((bb = mine & type_sets[Bishop])) {
            if ((swap = BishopValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= bishop_attacks(to, occ) & diagonal;
        } else if ((bb = mine & type_sets[Rook])) {
            if ((swap = RookValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= rook_attacks(to, occ) & straight;
        } else if ((bb = mine & type_sets[Queen])) {
            if ((swap = QueenValueMg - swap) < res)
                break;
            occ ^= SquareMask[lsb(bb)];
            attackers |= (bishop_attacks(to, occ) & diagonal) | (rook_attacks(to, occ) & straight);
        } else {
            // The king may not capture onto a square that is still attacked, in which case the
            // flip of res is undone.
            return (attackers & ~pieces(stm)) ? (res ^ 1) != 0 : res != 0;
        }
    }
    return res != 0;
}

}  // namespace orvane::board
