// The board: check information, attacks and pins, legality and the rule queries.
#include "board/position.h"

#include <cstring>

#include "board/movegen.h"

namespace orvane::board {

// Fills the pin sets for both kings, but the checking squares only for the side to move.
// move_gives_check and is_legal read these from the record, so they must match the current board.
void Position::compute_check_info() {
    PositionState* st = state;
    Square wk = king_square(White), bk = king_square(Black);
    if (wk == NoSquare || bk == NoSquare) {
        // Only reachable for text that fen_is_playable rejects.
        std::memset(st->king_blockers, 0, sizeof(st->king_blockers));
        std::memset(st->pinning_sliders, 0, sizeof(st->pinning_sliders));
        std::memset(st->checking_squares, 0, sizeof(st->checking_squares));
        return;
    }
    // Blockers are filed under the king's colour and pinners under the slider's own colour, so one
    // call writes to two different indices.
    PinInfo w = pin_blockers(pieces(Black), wk);
    st->king_blockers[White] = w.blockers;
    st->pinning_sliders[Black] = w.pinners;
    PinInfo b = pin_blockers(pieces(White), bk);
    st->king_blockers[Black] = b.blockers;
    st->pinning_sliders[White] = b.pinners;

    Color them = opponent(side_to_move_);
    Square q = king_square(them);
    // Pawn attacks are reversed: a pawn of the side to move checks from the squares that an enemy
    // pawn on q would attack.
    st->checking_squares[Pawn] = PawnAttackTable[them][q];
    st->checking_squares[Knight] = StepAttacks[Knight][q];
    st->checking_squares[Bishop] = bishop_attacks(q, pieces());
    st->checking_squares[Rook] = rook_attacks(q, pieces());
    st->checking_squares[Queen] = st->checking_squares[Bishop] | st->checking_squares[Rook];
    // A king can never give direct check; its moves check only by discovery or through the
    // castling rook.
    st->checking_squares[King] = 0;
}

// The current record from the board alone: check information, keys and material.
void Position::init_record() {
    PositionState* st = state;
    st->non_pawn_material[White] = st->non_pawn_material[Black] = 0;
    Square k = king_square(side_to_move_);
    st->checkers = k == NoSquare ? 0 : attackers_of(k) & pieces(opponent(side_to_move_));
    compute_check_info();
    compute_keys();
    for (Square s = 0; s < 64; ++s) {
        Piece pc = board[s];
        if (pc != NoPiece && type_of(pc) != Pawn && type_of(pc) != King)
            st->non_pawn_material[color_of(pc)] += MaterialValue[MgPhase][pc];
    }
}

// ---------------------------------------------------------------------------
// Attacks and pins

PinInfo Position::pin_blockers(Bitboard sliders, Square s) const {
    // Takes sliders that would reach s on an empty board, then looks at what stands between.
    PinInfo result{0, 0};
    Bitboard snipers = sliders & ((StepAttacks[Rook][s] & type_pieces(Rook, Queen)) |
                                  (StepAttacks[Bishop][s] & type_pieces(Bishop, Queen)));
    // Snipers leave the occupancy so that one does not hide another: with rooks on e8 and e7, a
    // pawn on e2 and the king on e1, both rooks see a single blocker.
    Bitboard occupancy = pieces() ^ snipers;
    Bitboard own = color_sets[color_of(board[s])];
    while (snipers) {
        Square p = pop_lsb(snipers);
        Bitboard b = between(s, p) & occupancy;
        // An empty set means the slider already attacks s; two or more pieces mean that moving one
        // opens nothing.
        if (b && !more_than_one(b)) {
            result.blockers |= b;
            if (b & own)
                result.pinners |= SquareMask[p];
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Queries

bool Position::is_pseudo_legal(Move m) const {
    // Does not test pins, which is_legal covers. Special moves are looked up in the full legal
    // list instead, so for them the answer is already strict legality.
    Color us = side_to_move_;
    Square from = move_from(m), to = move_to(m);
    if (move_kind(m) != NormalMove)
        return LegalMoveList(*this).contains(m);
    if ((m >> 12) & 3)
        return false;
    Piece pc = board[from];
    if (pc == NoPiece || color_of(pc) != us)
        return false;
    if (pieces(us) & SquareMask[to])
        return false;

    if (type_of(pc) == Pawn) {
        // Reaching the last rank requires a promotion move, and those were handled above.
        if ((Rank8BB | Rank1BB) & SquareMask[to])
            return false;
        bool capture = (PawnAttackTable[us][from] & pieces(opponent(us)) & SquareMask[to]) != 0;
        bool single = from + pawn_push(us) == to && empty(to);
        bool dbl = from + 2 * pawn_push(us) == to && relative_rank_of(us, from) == Rank2 && empty(to) &&
                   empty(to - pawn_push(us));
        if (!capture && !single && !dbl)
            return false;
    } else if (!(attacks_of(type_of(pc), from, pieces()) & SquareMask[to])) {
        return false;
    }

    if (state->checkers) {
        if (type_of(pc) != King) {
            if (more_than_one(state->checkers))
                return false;
            // Against a single checker, another piece must capture it or land between it and the
            // king.
            if (!((between(lsb(state->checkers), king_square(us)) | state->checkers) & SquareMask[to]))
                return false;
        } else if (attackers_of(to, pieces() ^ SquareMask[from]) & pieces(opponent(us))) {
            // The king is lifted off its square so it cannot shield its target: with a rook on e8,
            // Ke4-e3 stays in check. is_legal leaves the king in place and would miss this.
            return false;
        }
    }
    return true;
}

bool Position::move_gives_check(Move m) const {
    Color us = side_to_move_;
    Square from = move_from(m), to = move_to(m);
    Square k = king_square(opponent(us));

    if (state->checking_squares[type_of(board[from])] & SquareMask[to])
        return true;
    // A blocker that stays on the line through the enemy king keeps it closed, so no check is
    // discovered.
    if ((state->king_blockers[opponent(us)] & SquareMask[from]) && !aligned(from, to, k))
        return true;

    switch (move_kind(m)) {
    case NormalMove: return false;
    // The pawn is removed because the new piece may check back through the square it left, as with
    // e8=Q against a king on e5.
    case PromotionMove: return (attacks_of(promoted_type(m), to, pieces() ^ SquareMask[from]) & SquareMask[k]) != 0;
    case EnPassantMove: {
        // The captured pawn shares the target's file and the mover's rank: for e5xd6 it stands on
        // d5. Its removal can open a line by itself.
        Square c = make_square(file_of(to), rank_of(from));
        Bitboard occ = (pieces() ^ SquareMask[from] ^ SquareMask[c]) | SquareMask[to];
        return (rook_attacks(k, occ) & pieces(us, Rook, Queen)) || (bishop_attacks(k, occ) & pieces(us, Bishop, Queen));
    }
    default: {
        bool king_side = to > from;
        Square kt = relative_square(us, king_side ? SqG1 : SqC1);
        Square rt = relative_square(us, king_side ? SqF1 : SqD1);
        // Castling is encoded as king to rook square. Both origins are cleared before the
        // destinations are set, so overlapping squares in Chess960 still end up occupied.
        return (StepAttacks[Rook][rt] & SquareMask[k]) &&
               (rook_attacks(rt, (pieces() ^ SquareMask[from] ^ SquareMask[to]) | SquareMask[rt] | SquareMask[kt]) &
                SquareMask[k]);
    }
    }
}

bool Position::draw_by_rule(int ply) const {
    // Checkmate takes precedence over the move-count draw, so a side in check must still have a
    // legal move.
    if (state->halfmove_clock > 99 && (!in_check() || LegalMoveList(*this).size() != 0))
        return true;
    // The repetition must lie strictly inside the search: distance 4 counts at ply 5, not at ply
    // 4.
    return state->repeat_distance != 0 && state->repeat_distance < ply;
}

// Detects whether one move could return to an earlier position, by looking up key differences at
// odd distances without generating moves.
bool Position::upcoming_repetition(int ply) const {
    const PositionState* st = state;
    int e = st->halfmove_clock < st->null_distance ? st->halfmove_clock : st->null_distance;
    if (e < 3)
        return false;
    const PositionState* p = st->prior;
    for (int i = 3; i <= e; i += 2) {
        // p starts one ply back, so the first pass compares with the position three plies ago.
        p = p->prior->prior;
        Key d = st->key ^ p->key;
        int j;
        // The assignments leave j on the slot that matched; the second slot is tried only if the
        // first misses.
        if (CycleKeys[j = cycle_h1(d)] != d && CycleKeys[j = cycle_h2(d)] != d)
            continue;
        Move mv = CycleMoves[j];
        Square s1 = move_from(mv), s2 = move_to(mv);
        if (between(s1, s2) & pieces())
            continue;
        if (ply > i)
            return true;
        // At or before the root, the piece on the occupied end must belong to the side to move,
        // and the earlier position must itself be a repetition.
        Square s = empty(s1) ? s2 : s1;
        if (color_of(board[s]) != side_to_move_)
            continue;
        if (p->repeat_distance)
            return true;
    }
    return false;
}

bool Position::repeated_since_reset() const {
    const PositionState* st = state;
    int e = st->halfmove_clock < st->null_distance ? st->halfmove_clock : st->null_distance;
    // A repetition needs four plies behind it, so only e - 3 records are examined: one when e is
    // 4.
    for (int n = e - 3; n > 0 && st; --n, st = st->prior)
        if (st->repeat_distance)
            return true;
    return false;
}

bool Position::king_zone_trapped() const {
    Color us = side_to_move_;
    Bitboard theirs = pieces(opponent(us));
    Bitboard attackers = 0, free = 0;
    Bitboard remaining = StepAttacks[King][king_square(us)];
    while (remaining) {
        Square z = pop_lsb(remaining);
        Bitboard a = attackers_of(z) & theirs;
        if (a) {
            for (Bitboard y = a; y;) {
                Square sq = pop_lsb(y);
                if (!(remaining & SquareMask[sq]) || more_than_one(a))
                    attackers |= SquareMask[sq];
            }
        } else if (!(pieces(us) & SquareMask[z])) {
            free |= SquareMask[z];
        }
    }
    int na = popcount(attackers), nf = popcount(free);
    // One counted attacker is enough when the king has no free square; with one free square left,
    // at least two are needed.
    return (na > 1 && nf <= 1) || (na > 0 && nf == 0);
}

}  // namespace orvane::board
