// Move generation: captures, quiet moves, quiet checks, evasions, all pseudo-legal and legal moves.
#include "board/movegen.h"

namespace orvane::board {

namespace {

// Writes the moves of the side to move into a caller's buffer and returns the new end of the list.
// generate_moves() picks the colour, generate_for() works out the allowed destinations for the
// list kind, and the pawn and piece helpers append moves by popping bits from target sets. Except
// for LegalGen the lists are pseudo-legal; generate_legal() filters them in place with is_legal().
// The order of writing matters, because that filter uses it to skip moves that need no test.
// Nothing here checks the buffer's size.
inline ScoredMove* write_moves(ScoredMove* out, Bitboard targets, Square from) {
    while (targets)
        (out++)->move = make_move(from, pop_lsb(targets));
    return out;
}

// The promotion group of one destination, in the order of the list kind.
template <MoveGenKind K, Direction D>
inline ScoredMove* write_promotions(ScoredMove* out, Square to, Square enemy_king) {
    const Square from = to - D;
    const bool knight_checks = (StepAttacks[Knight][to] & SquareMask[enemy_king]) != 0;
    // The capture list takes queen promotions, even by a plain push, and knight promotions that
    // give check; the quiet list takes the others. Together the two lists hold each promotion
    // once, so a change to one branch needs the matching change in the other.
    if constexpr (K == CaptureGen) {
        (out++)->move = make_special(PromotionMove, from, to, Queen);
        if (knight_checks)
            (out++)->move = make_special(PromotionMove, from, to, Knight);
    } else if constexpr (K == QuietGen) {
        (out++)->move = make_special(PromotionMove, from, to, Rook);
        (out++)->move = make_special(PromotionMove, from, to, Bishop);
        if (!knight_checks)
            (out++)->move = make_special(PromotionMove, from, to, Knight);
    } else {
        (out++)->move = make_special(PromotionMove, from, to, Queen);
        if (knight_checks)
            (out++)->move = make_special(PromotionMove, from, to, Knight);
        (out++)->move = make_special(PromotionMove, from, to, Rook);
        (out++)->move = make_special(PromotionMove, from, to, Bishop);
        if (!knight_checks)
            (out++)->move = make_special(PromotionMove, from, to, Knight);
    }
    return out;
}

template <Color Us, MoveGenKind K>
ScoredMove* pawn_moves(const Position& pos, ScoredMove* out, Bitboard target) {
    constexpr Color Them = opponent(Us);
    constexpr Bitboard Rank7Rel = Us == White ? Rank7BB : Rank2BB;
    constexpr Bitboard Rank3Rel = Us == White ? Rank3BB : Rank6BB;
    constexpr Direction Up = pawn_push(Us);
    constexpr Direction UpRight = Us == White ? NorthEast : SouthWest;
    constexpr Direction UpLeft = Us == White ? NorthWest : SouthEast;

    const Square enemy_king = pos.king_square(Them);
    const Bitboard pawns = pos.pieces(Us, Pawn);
    const Bitboard p7 = pawns & Rank7Rel;
    const Bitboard others = pawns & ~Rank7Rel;
    Bitboard empty_squares = ~pos.pieces();
    // QuietGen keeps all enemy pieces here although its target is the empty squares: promotions to
    // rook, bishop or a non-checking knight that capture belong to its list.
    const Bitboard enemies = K == EvasionGen ? pos.pieces(Them) & target : K == CaptureGen ? target : pos.pieces(Them);

    // 1. Pushes.
    if constexpr (K != CaptureGen) {
        Bitboard s1 = shift<Up>(others) & empty_squares;
        // The double push is derived before s1 is cut down to the target. With a white king on a4
        // checked by a rook on h4, e2e3 does not help but e2e4 blocks; masking s1 first would lose
        // it.
        Bitboard s2 = shift<Up>(s1 & Rank3Rel) & empty_squares;
        if constexpr (K == EvasionGen) {
            s1 &= target;
            s2 &= target;
        }
        if constexpr (K == QuietCheckGen) {
            // A pawn of the other colour standing on the king's square attacks exactly the squares
            // from which our pawns check it: for a black king on g6, f5 and h5.
            s1 &= PawnAttackTable[Them][enemy_king];
            s2 &= PawnAttackTable[Them][enemy_king];
            // Pawns that shield the enemy king from one of our sliders give check by stepping off
            // the line. A push along the king's own file keeps the line closed, so that file is
            // left out. OR-ing into s1 and s2 keeps a push that checks in both ways from being
            // listed twice.
            Bitboard dc = others & pos.king_blockers(Them);
            if (dc) {
                Bitboard d1 = shift<Up>(dc) & empty_squares & ~file_bb(file_of(enemy_king));
                Bitboard d2 = shift<Up>(d1 & Rank3Rel) & empty_squares;
                s1 |= d1;
                s2 |= d2;
            }
        }
        while (s1) {
            Square to = pop_lsb(s1);
            (out++)->move = make_move(to - Up, to);
        }
        while (s2) {
            Square to = pop_lsb(s2);
            (out++)->move = make_move(to - Up - Up, to);
        }
    }

    // 2. Promotions.
    if constexpr (K != QuietCheckGen) {
        if (p7) {
            if constexpr (K == EvasionGen)
                empty_squares &= target;
            Bitboard b1 = shift<UpRight>(p7) & enemies;
            Bitboard b2 = shift<UpLeft>(p7) & enemies;
            Bitboard b3 = shift<Up>(p7) & empty_squares;
            while (b1)
                out = write_promotions<K, UpRight>(out, pop_lsb(b1), enemy_king);
            while (b2)
                out = write_promotions<K, UpLeft>(out, pop_lsb(b2), enemy_king);
            while (b3)
                out = write_promotions<K, Up>(out, pop_lsb(b3), enemy_king);
        }
    }

    // 3. Captures and en passant.
    if constexpr (K == CaptureGen || K == EvasionGen || K == AllGen) {
        Bitboard b1 = shift<UpRight>(others) & enemies;
        Bitboard b2 = shift<UpLeft>(others) & enemies;
        while (b1) {
            Square to = pop_lsb(b1);
            (out++)->move = make_move(to - UpRight, to);
        }
        while (b2) {
            Square to = pop_lsb(b2);
            (out++)->move = make_move(to - UpLeft, to);
        }
        const Square ep = pos.ep_square();
        if (ep != NoSquare) {
            // The captured pawn stands one step behind the en passant square, on e5 for a white
            // capture on e6. In check the capture is written only if that pawn is the checker.
            if (K == EvasionGen && !(target & SquareMask[ep - Up]))
                return out;
            // En passant captures must stay the last pawn moves written, since generate_for()
            // finds the first of them by counting back from the end.
            Bitboard b = others & PawnAttackTable[Them][ep];
            while (b)
                (out++)->move = make_special(EnPassantMove, pop_lsb(b), ep);
        }
    }
    return out;
}

template <Color Us, PieceType Pt, bool Checks>
ScoredMove* piece_moves(const Position& pos, ScoredMove* out, Bitboard target) {
    const Square* list = pos.squares(make_piece(Us, Pt));
    const Bitboard occ = pos.pieces();
    // The piece list ends with NoSquare, which remove_piece() restores whenever a piece leaves the
    // list.
    for (Square from = *list; from != NoSquare; from = *++list) {
        Bitboard b;
        if constexpr (Checks) {
            if constexpr (Pt != Knight) {
                // Cheap test on empty-board attacks: a slider that could not reach a checking
                // square even with no piece in the way is skipped before its real attacks are
                // looked up.
                if (!(StepAttacks[Pt][from] & target & pos.checking_squares(Pt)))
                    continue;
            }
            // Blockers of the enemy king already had their quiet moves written by generate_for(),
            // so handling them here would duplicate moves.
            if (pos.king_blockers(opponent(Us)) & SquareMask[from])
                continue;
            b = attacks_of<Pt>(from, occ) & target & pos.checking_squares(Pt);
        } else {
            b = attacks_of<Pt>(from, occ) & target;
        }
        out = write_moves(out, b, from);
    }
    return out;
}

template <Color Us, bool Checks>
inline ScoredMove* all_piece_moves(const Position& pos, ScoredMove* out, Bitboard target) {
    out = piece_moves<Us, Knight, Checks>(pos, out, target);
    out = piece_moves<Us, Bishop, Checks>(pos, out, target);
    out = piece_moves<Us, Rook, Checks>(pos, out, target);
    return piece_moves<Us, Queen, Checks>(pos, out, target);
}

// For AllGen, first_unsafe (if given) receives the first move that can be
// illegal without a pin: the first en passant capture, else the first king move.
template <Color Us, MoveGenKind K>
ScoredMove* generate_for(const Position& pos, ScoredMove* out, ScoredMove** first_unsafe = nullptr) {
    constexpr Color Them = opponent(Us);
    const Square ksq = pos.king_square(Us);

    if constexpr (K == EvasionGen) {
        const Bitboard checkers = pos.checkers();
        // Each slider's line is closed on both sides of the king, except on
        // that slider's own square. Keeping only its own square open (not
        // every checker's) matters when two sliders check along one line from
        // both sides: each then guards the other through the king.
        Bitboard slider_lines = 0;
        for (Bitboard sliders = checkers & ~pos.type_pieces(Knight, Pawn); sliders;) {
            Square s = pop_lsb(sliders);
            // With the king on e4 and a rook on e8, both e5 and e3 are closed: e3 is attacked as
            // soon as the king steps back from e4.
            slider_lines |= LineMask[ksq][s] & ~SquareMask[s];
        }
        out = write_moves(out, StepAttacks[King][ksq] & ~pos.pieces(Us) & ~slider_lines, ksq);
        // No single capture or block answers two checkers, so only king moves remain.
        if (more_than_one(checkers))
            return out;
        const Square checker = lsb(checkers);
        // Needs at least one checker, so this kind may be asked for only in check. Other pieces
        // must capture the checker or land between: a rook on e8 against a king on e1 gives e2 to
        // e8.
        const Bitboard target = between(checker, ksq) | SquareMask[checker];
        out = pawn_moves<Us, EvasionGen>(pos, out, target);
        return all_piece_moves<Us, false>(pos, out, target);
    } else if constexpr (K == QuietCheckGen) {
        const Square enemy_king = pos.king_square(Them);
        const Bitboard empty_squares = ~pos.pieces();
        Bitboard dc = pos.king_blockers(Them) & pos.pieces(Us) & ~pos.type_pieces(Pawn);
        while (dc) {
            Square from = pop_lsb(dc);
            PieceType pt = type_of(pos.piece_on(from));
            Bitboard b = attacks_of(pt, from, pos.pieces()) & empty_squares;
            // A king uncovers the check only by leaving the line. With our rook on e1, our king on
            // e4 and the enemy king on e8, e5 and e3 are dropped while d4 stays.
            if (pt == King)
                b &= ~StepAttacks[Queen][enemy_king];
            out = write_moves(out, b, from);
        }
        out = pawn_moves<Us, QuietCheckGen>(pos, out, empty_squares);
        return all_piece_moves<Us, true>(pos, out, empty_squares);
    } else {
        const Bitboard target = K == CaptureGen ? pos.pieces(Them) : K == QuietGen ? ~pos.pieces() : ~pos.pieces(Us);
        out = pawn_moves<Us, K>(pos, out, target);
        if (K == AllGen && first_unsafe) {
            const Square ep = pos.ep_square();
            // Counts the same pawns that pawn_moves() used for en passant, so stepping back that
            // many entries lands on the first such capture. With none, the pointer stays null
            // until the piece moves are written and then marks the first king move.
            const int ep_moves = ep == NoSquare ? 0 : popcount(pos.pieces(Us, Pawn) & PawnAttackTable[Them][ep]);
            *first_unsafe = ep_moves ? out - ep_moves : nullptr;
        }
        out = all_piece_moves<Us, false>(pos, out, target);
        if (K == AllGen && first_unsafe && !*first_unsafe)
            *first_unsafe = out;
        out = write_moves(out, StepAttacks[King][ksq] & target, ksq);
        if constexpr (K != CaptureGen) {
            if (pos.can_castle(Us == White ? WhiteCastling : BlackCastling)) {
                // The destination written is the rook's square, the form that apply_move() and
                // format_move() expect. EvasionGen does not come here, so generate_legal() offers
                // no castling while in check.
                for (int cr : {king_side_right(Us), queen_side_right(Us)})
                    if (pos.can_castle(cr) && !pos.castling_impeded(cr))
                        (out++)->move = make_special(CastlingMove, ksq, pos.castling_rook(cr));
            }
        }
        return out;
    }
}

// The pseudo-legal list with each illegal move replaced by the then-last move.
template <Color Us>
ScoredMove* generate_legal(const Position& pos, ScoredMove* out) {
    ScoredMove* cur = out;
    ScoredMove* end;
    // In check cur stays at the start of the list; otherwise generate_for() moves it to the first
    // move that may need a test.
    if (pos.in_check())
        end = generate_for<Us, EvasionGen>(pos, out);
    else
        end = generate_for<Us, AllGen>(pos, out, &cur);
    const Bitboard pinned = pos.king_blockers(Us) & pos.pieces(Us);
    const Square ksq = pos.king_square(Us);
    // Without pins only king moves (castling included) and en passant can be
    // illegal, so the walk may start at the first of them; it visits the list
    // exactly as a walk from the start would.
    if (pinned) {
        cur = out;
        while (cur != end) {
            if (!pos.is_legal(cur->move))
                cur->move = (--end)->move;
            else
                ++cur;
        }
    } else {
        while (cur != end) {
            Move m = cur->move;
            if ((move_from(m) == ksq || move_kind(m) == EnPassantMove) && !pos.is_legal(m))
                cur->move = (--end)->move;
            else
                ++cur;
        }
    }
    return end;
}

}  // namespace

// Turns the side to move into a template argument, so the colour is tested once here and not
// inside the generators. The result minus out is the number of moves.
template <MoveGenKind K>
ScoredMove* generate_moves(const Position& pos, ScoredMove* out) {
    if constexpr (K == LegalGen) {
        return pos.side_to_move() == White ? generate_legal<White>(pos, out) : generate_legal<Black>(pos, out);
    } else {
        return pos.side_to_move() == White ? generate_for<White, K>(pos, out) : generate_for<Black, K>(pos, out);
    }
}

// The template body is visible only in this source, so each kind used elsewhere needs its
// instantiation here.
template ScoredMove* generate_moves<CaptureGen>(const Position&, ScoredMove*);
template ScoredMove* generate_moves<QuietGen>(const Position&, ScoredMove*);
template ScoredMove* generate_moves<QuietCheckGen>(const Position&, ScoredMove*);
template ScoredMove* generate_moves<EvasionGen>(const Position&, ScoredMove*);
template ScoredMove* generate_moves<AllGen>(const Position&, ScoredMove*);
template ScoredMove* generate_moves<LegalGen>(const Position&, ScoredMove*);

ScoredMove* generate_moves(MoveGenKind kind, const Position& pos, ScoredMove* out) {
    switch (kind) {
    case CaptureGen: return generate_moves<CaptureGen>(pos, out);
    case QuietGen: return generate_moves<QuietGen>(pos, out);
    case QuietCheckGen: return generate_moves<QuietCheckGen>(pos, out);
    case EvasionGen: return generate_moves<EvasionGen>(pos, out);
    case AllGen: return generate_moves<AllGen>(pos, out);
    // LegalGen and any value without a case of its own give the legal list.
    default: return generate_moves<LegalGen>(pos, out);
    }
}

}  // namespace orvane::board
