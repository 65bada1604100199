// Per-thread material table: game phase, imbalance, endgame functions and default scale factors by material key.
#include "eval/material.h"

#include <algorithm>

namespace orvane::eval {

namespace {

// Index 0 is the bishop pair, then pawn, knight, bishop, rook, queen.
constexpr int QuadraticOurs[6][6] = {
    {1438}, {40, 38}, {32, 255, -62}, {0, 104, 4, 0}, {-26, -2, 47, 105, -208}, {-189, 24, 117, 133, -134, -6},
};

// Stops one short of the diagonal: imbalance_of reads it just for t2 < t1, so no type is weighed
// against the same enemy type, and row 0 is empty because nothing precedes the bishop pair.
constexpr int QuadraticTheirs[6][6] = {
    {}, {36}, {9, 63}, {59, 65, 42}, {46, 39, 24, -24}, {97, 100, -42, 137, 268},
};

constexpr Value EndgameLimit = 3915;
constexpr Value MidgameLimit = 15258;

}  // namespace

// Second-degree sum: a type's weight grows with its own count and with both sides' counts of
// earlier types, then is multiplied by its own count again. Two bishops against nothing give 1438
// for the pair plus 2 * (4 * 2) = 16, so 1454.
int imbalance_of(const int ours[6], const int theirs[6]) {
    int bonus = 0;
    for (int t1 = 0; t1 <= 5; ++t1) {
        if (!ours[t1])
            continue;
        int v = QuadraticOurs[t1][t1] * ours[t1];
        for (int t2 = 0; t2 < t1; ++t2)
            v += QuadraticOurs[t1][t2] * ours[t2] + QuadraticTheirs[t1][t2] * theirs[t2];
        bonus += ours[t1] * v;
    }
    return bonus;
}

MaterialRecord* probe_material(const board::Position& pos, MaterialTable& table) {
    const Key key = pos.material_key();
    MaterialRecord* e = &table.records[key & (MaterialTableSize - 1)];
    if (e->key == key)
        return e;

    const Value npm_w = pos.non_pawn_material(White);
    const Value npm_b = pos.non_pawn_material(Black);
    const Value npm = std::clamp(npm_w + npm_b, EndgameLimit, MidgameLimit);

    // The slot may still hold another key's data, so the fields are reset before the early returns
    // below, which leave imbalance at 0.
    e->key = key;
    e->evaluation_function = nullptr;
    e->scaling_function[White] = e->scaling_function[Black] = nullptr;
    e->imbalance = 0;
    e->factor[White] = e->factor[Black] = ScaleFactorNormal;
    // The clamp keeps this within 0..128. A total of 9587 gives 5672 * 128 / 11343 = 64, halfway.
    e->phase = (npm - EndgameLimit) * 128 / (MidgameLimit - EndgameLimit);

    // Exact-key rules are tried before the lone-king test, so a registered ending against a bare
    // king keeps its own rule.
    if (const EndgameBase<Value>* f = value_endgame(key)) {
        e->evaluation_function = f;
        return e;
    }
    if (pos.count_all(Black) == 1 && npm_w >= RookValueMg) {
        e->evaluation_function = lone_king(White);
        return e;
    }
    if (pos.count_all(White) == 1 && npm_b >= RookValueMg) {
        e->evaluation_function = lone_king(Black);
        return e;
    }
    if (const EndgameBase<ScaleFactor>* f = scale_endgame(key)) {
        e->scaling_function[f->strong_side] = f;
        return e;
    }

    // No early return here: both colours can receive a rule, and the default factors and imbalance
    // are still needed when a rule answers ScaleFactorNone.
    for (Color c : {White, Black}) {
        const Color o = opponent(c);
        const int pawns = pos.count(make_piece(c, Pawn));
        if (pos.non_pawn_material(c) == BishopValueMg && pawns >= 1)
            e->scaling_function[c] = bishop_pawns_vs_king(c);
        else if (!pawns && pos.non_pawn_material(c) == QueenValueMg && pos.count(make_piece(o, Rook)) == 1 &&
                 pos.count(make_piece(o, Pawn)) >= 1)
            e->scaling_function[c] = queen_vs_rook_pawns(c);
    }

    const int white_pawns = pos.count(WhitePawn), black_pawns = pos.count(BlackPawn);
    if (npm_w + npm_b == 0 && (white_pawns || black_pawns)) {
        if (!black_pawns)
            e->scaling_function[White] = pawns_vs_king(White);
        else if (!white_pawns)
            e->scaling_function[Black] = pawns_vs_king(Black);
        else if (white_pawns == 1 && black_pawns == 1) {
            // Either side may turn out to be the stronger one, so both get the rule.
            e->scaling_function[White] = pawn_vs_pawn(White);
            e->scaling_function[Black] = pawn_vs_pawn(Black);
        }
    }

    // Without pawns a small material edge is hard to convert.
    if (!white_pawns && npm_w - npm_b <= BishopValueMg)
        e->factor[White] = npm_w < RookValueMg ? 0 : npm_b <= BishopValueMg ? 4 : 14;
    // Rook and bishop against rook, with no pawn for the stronger side, is exactly a bishop ahead
    // and gets 14 of the normal 64.
    if (!black_pawns && npm_b - npm_w <= BishopValueMg)
        e->factor[Black] = npm_b < RookValueMg ? 0 : npm_w <= BishopValueMg ? 4 : 14;

    int counts[2][6];
    for (Color c : {White, Black}) {
        counts[c][0] = pos.count(make_piece(c, Bishop)) > 1;
        for (PieceType pt = Pawn; pt <= Queen; ++pt)
            counts[c][pt] = pos.count(make_piece(c, pt));
    }
    // Both directions are computed because the weights are not symmetric; the difference is
    // White's view.
    e->imbalance =
        int16_t((imbalance_of(counts[White], counts[Black]) - imbalance_of(counts[Black], counts[White])) / 16);
    return e;
}

}  // namespace orvane::eval
