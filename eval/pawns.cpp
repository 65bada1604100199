// Per-thread pawn-structure table: pawn scores, passed pawns, attack sets and cached king shelter by pawn key.
#include "eval/pawns.h"

#include <algorithm>

namespace orvane::eval {

using board::Position;

namespace {

constexpr Score Isolated = score_pack(3, 15);
constexpr Score WeakUnopposed = score_pack(13, 25);
constexpr Score Backward = score_pack(8, 25);
constexpr Score Doubled = score_pack(10, 55);
constexpr Score WeakLever = score_pack(3, 55);
// Indexed by relative rank; the two end ranks carry no bonus.
constexpr int Connected[8] = {0, 5, 7, 11, 24, 48, 86, 0};
constexpr int SupportBonus = 22;
// Entry 0 is for relative rank 5, entry 1 for rank 6.
constexpr Score BlockedPawn[2] = {score_pack(-13, -4), score_pack(-5, 2)};

// By distance of the file from the nearer edge and relative rank (0 = no pawn).
constexpr int ShelterStrength[4][8] = {
    {-6, 81, 93, 58, 39, 18, 25, 0},
    {-43, 61, 35, -49, -29, -11, -63, 0},
    {-10, 75, 23, -2, 32, 3, -45, 0},
    {-39, -13, -29, -52, -48, -67, -166, 0},
};
constexpr int UnblockedStorm[4][8] = {
    {85, -289, -166, 97, 50, 45, 50, 0},
    {46, -25, 122, 45, 37, -10, 20, 0},
    {-6, 51, 168, 34, -2, -22, -14, 0},
    {-15, -11, 101, 4, 11, -15, -29, 0},
};
// Indexed by the enemy pawn's relative rank. Unlike the two tables above, it also touches the
// endgame half.
constexpr Score BlockedStorm[8] = {
    score_pack(0, 0),   score_pack(0, 0),  score_pack(76, 78), score_pack(-10, 15),
    score_pack(-7, 10), score_pack(-4, 6), score_pack(-1, 2),  score_pack(0, 0),
};

Bitboard forward_file(Color c, Square s) { return board::pawn_span(c, s) & board::file_bb(file_of(s)); }

Bitboard adjacent_files(Square s) {
    Bitboard f = board::file_bb(file_of(s));
    return board::shift<East>(f) | board::shift<West>(f);
}

// Squares attacked by at least two pawns of colour c.
Bitboard pawn_double_attacks(Color c, Bitboard pawns) {
    return c == White ? board::shift<NorthWest>(pawns) & board::shift<NorthEast>(pawns)
                      : board::shift<SouthWest>(pawns) & board::shift<SouthEast>(pawns);
}

// Every rank strictly ahead of s, from colour c's side.
Bitboard ranks_ahead(Color c, Square s) {
    // On the last rank the shift would be 64 bits, which is undefined for a 64-bit value, hence
    // the explicit 0. From rank 4 the shift is 32, leaving ranks 5 to 8.
    if (c == White)
        return rank_of(s) == Rank8 ? 0 : board::AllSquares << (8 * (rank_of(s) + 1));
    return rank_of(s) == Rank1 ? 0 : board::AllSquares >> (8 * (8 - rank_of(s)));
}

// The rank of s and every rank ahead of it, from colour c's side.
Bitboard ranks_from(Color c, Square s) {
    // Needs no such guard: the shift is at most 56.
    return c == White ? board::AllSquares << (8 * rank_of(s)) : board::AllSquares >> (8 * (7 - rank_of(s)));
}

// Fills one colour's half of the record and returns its score. The attack sets stored here are
// later read by the other colour's shelter, so both colours must be done before king_safety is
// called.
template <Color Us>
Score evaluate_pawns(const Position& pos, PawnRecord& e, int style_code) {
    constexpr Color Them = opponent(Us);

    const Bitboard ours = pos.pieces(Us, Pawn);
    const Bitboard theirs = pos.pieces(Them, Pawn);
    const Bitboard their_double = theirs | pawn_double_attacks(Them, theirs);

    e.passed[Us] = 0;
    // Marks the cached shelter as stale, since it belonged to the pawns previously in this slot.
    e.king_square[Us] = NoSquare;
    e.attacks[Us] = e.attack_span[Us] = board::pawn_attacks_set(Us, ours);
    // Counts pawns whose next square holds an enemy pawn or is covered by two of them. The sum
    // runs over both colours, so the caller clears it first.
    e.blocked_count += board::popcount((Us == White ? ours << 8 : ours >> 8) & their_double);

    Score score = ZeroScore;
    const Square* list = pos.squares(make_piece(Us, Pawn));
    for (Square s; (s = *list) != NoSquare; ++list) {
        const int r = relative_rank_of(Us, s);

        const Bitboard opposed = theirs & forward_file(Us, s);
        // Shifts rather than s + Up indexing keep a pawn on the last rank (from a
        // loose FEN) inside the tables.
        const Bitboard front = Us == White ? board::square_bb(s) << 8 : board::square_bb(s) >> 8;
        const Bitboard behind_sq = Us == White ? board::square_bb(s) >> 8 : board::square_bb(s) << 8;
        const Bitboard blocked = theirs & front;
        const Bitboard stoppers = theirs & board::pawn_span(Us, s);
        const Bitboard lever = theirs & board::PawnAttackTable[Us][s];
        // Enemy pawns that would be in capturing contact after one step: for a white pawn on e4,
        // those on d6 and f6.
        const Bitboard lever_push = theirs & board::pawn_attacks_set(Us, front);
        const Bitboard doubled = ours & behind_sq;
        const Bitboard neighbours = ours & adjacent_files(s);
        const Bitboard phalanx = neighbours & board::rank_bb(rank_of(s));
        const Bitboard support = neighbours & (board::shift<East>(behind_sq) | board::shift<West>(behind_sq));

        // Backward means no neighbour level with or behind the pawn can support its advance, and
        // the next square is occupied or guarded by an enemy pawn. Other unblocked pawns extend
        // the attack span over squares they could attack later.
        const bool backward = !(neighbours & ~ranks_ahead(Us, s)) && (blocked || lever_push);
        if (!backward && !blocked)
            e.attack_span[Us] |= board::pawn_span(Us, s) & ~board::file_bb(file_of(s));

        const Bitboard support_front = Us == White ? support << 8 : support >> 8;
        // Three ways to pass: the stoppers, if there are any, are all in capturing contact; they
        // guard just the next square and enough pawns stand alongside; or the sole stopper is the
        // blocker and a supporter can step up to challenge it. White pawns on d4 and e4 against
        // one on d6 make e4 passed by the second way. A friendly pawn ahead rules out all three,
        // so just the front pawn of a file counts.
        const bool passed =
            (stoppers == lever || (stoppers == lever_push && board::popcount(phalanx) >= board::popcount(lever_push)) ||
             (stoppers == blocked && r >= Rank5 && (support_front & ~their_double))) &&
            !(ours & forward_file(Us, s));
        if (passed)
            e.passed[Us] |= board::square_bb(s);

        if (support | phalanx) {
            // An unopposed pawn on relative rank 5 with one supporter and no phalanx gets 24 * 2 +
            // 22 = 70 in the middlegame and 70 * 2 / 4 = 35 in the endgame. On rank 2 the endgame
            // share turns negative.
            int v = Connected[r] * (2 + bool(phalanx) - bool(opposed)) + SupportBonus * board::popcount(support);
            score += score_pack(v, v * (r - 2) / 4);
        } else if (!neighbours) {
            // Looking forward from the enemy's side finds own pawns behind this one at any
            // distance, unlike doubled, which needs the adjacent square.
            const bool own_behind = ours & forward_file(Them, s);
            const bool enemy_beside = theirs & adjacent_files(s);
            // Style 2 adds the Doubled charge to the isolated one; the other styles charge one or
            // the other.
            if (style_code == 2) {
                score -= Isolated + WeakUnopposed * !opposed;
                if (own_behind && board::popcount(opposed) == 1 && !enemy_beside)
                    score -= Doubled;
            } else if (opposed && own_behind && !enemy_beside)
                score -= Doubled;
            else
                score -= Isolated + WeakUnopposed * !opposed;
        } else if (backward)
            score -= Backward + WeakUnopposed * !opposed;

        if (!support)
            score -= Doubled * bool(doubled) + WeakLever * board::more_than_one(lever);

        if (blocked && r >= Rank5)
            score += BlockedPawn[r - Rank5];
    }
    return score;
}

// Scores the pawn cover for a king on k, which may be a castling target rather than its present
// square. Own pawns under enemy pawn attack do not count as cover.
template <Color Us>
Score evaluate_shelter(const Position& pos, const PawnRecord& e, Square k) {
    constexpr Color Them = opponent(Us);

    const Bitboard pawns = pos.type_pieces(Pawn) & ranks_from(Us, k);
    const Bitboard ours = pawns & pos.pieces(Us) & ~e.attacks[Them];
    const Bitboard theirs = pawns & pos.pieces(Them);

    Score bonus = score_pack(5, 5);
    // Keeps three files on the board: a king on the h-file is judged by f, g and h.
    const File center = std::clamp(file_of(k), 1, 6);
    for (File f = center - 1; f <= center + 1; ++f) {
        Bitboard b = ours & board::file_bb(f);
        // Picks the pawn nearest our own back rank, which is the lowest bit for White and the
        // highest for Black. Rank 0 stands for no pawn.
        int our_rank = b ? relative_rank_of(Us, Us == White ? board::lsb(b) : board::msb(b)) : 0;
        b = theirs & board::file_bb(f);
        int their_rank = b ? relative_rank_of(Us, Us == White ? board::lsb(b) : board::msb(b)) : 0;

        const int e_dist = std::min(f, 7 - f);
        bonus += score_pack(ShelterStrength[e_dist][our_rank], 0);
        // The our_rank test stops a missing pawn, rank 0, from counting as a blocker of an enemy
        // pawn on index 1.
        if (our_rank && our_rank == their_rank - 1)
            bonus -= BlockedStorm[their_rank];
        else
            bonus -= score_pack(UnblockedStorm[e_dist][their_rank], 0);
    }
    return bonus;
}

// Takes the best shelter among the present square and the castling targets still allowed by the
// rights. Middlegame halves decide, but the winner's whole score is kept.
template <Color Us>
Score do_king_safety(PawnRecord& e, const Position& pos) {
    const Square k = pos.king_square(Us);
    e.king_square[Us] = k;
    e.castling[Us] = pos.castling_rights() & (Us == White ? WhiteCastling : BlackCastling);

    Score shelter = evaluate_shelter<Us>(pos, e, k);
    if (pos.can_castle(king_side_right(Us))) {
        Score s = evaluate_shelter<Us>(pos, e, relative_square(Us, SqG1));
        if (score_mg(s) > score_mg(shelter))
            shelter = s;
    }
    if (pos.can_castle(queen_side_right(Us))) {
        Score s = evaluate_shelter<Us>(pos, e, relative_square(Us, SqC1));
        if (score_mg(s) > score_mg(shelter))
            shelter = s;
    }

    Bitboard pawns = pos.pieces(Us, Pawn);
    // Endgame charge for distance to the nearest own pawn: 16 when adjacent, 48 at distance 3, and
    // capped at 96, which also applies without pawns.
    int d = 6;
    if (pawns & board::StepAttacks[King][k])
        d = 1;
    else
        while (pawns)
            d = std::min(d, int(board::Distance[k][board::pop_lsb(pawns)]));

    return shelter - score_pack(0, 16 * d);
}

}  // namespace

PawnRecord* probe_pawns(const Position& pos, PawnTable& table, int style_code) {
    const Key key = pos.pawn_key();
    PawnRecord* e = &table.records[key & (PawnTableSize - 1)];
    if (e->key == key)
        return e;

    e->key = key;
    // Must come before the two calls below, which both add to it.
    e->blocked_count = 0;
    e->score[White] = evaluate_pawns<White>(pos, *e, style_code);
    e->score[Black] = evaluate_pawns<Black>(pos, *e, style_code);
    return e;
}

Score king_safety(PawnRecord& r, const Position& pos, Color c) {
    const int rights = pos.castling_rights() & (c == White ? WhiteCastling : BlackCastling);
    // The pawn key does not cover the king or castling, so both are compared. After a refill
    // NoSquare fails the first test, so the old castling value is never consulted.
    if (r.king_square[c] == pos.king_square(c) && r.castling[c] == rights)
        return r.king_safety[c];
    r.king_safety[c] = c == White ? do_king_safety<White>(r, pos) : do_king_safety<Black>(r, pos);
    return r.king_safety[c];
}

}  // namespace orvane::eval
