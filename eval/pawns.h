// Per-thread pawn-structure table: pawn scores, passed pawns, attack sets and cached king shelter by pawn key.
#pragma once

#include "board/bitboard.h"
#include "board/position.h"
#include "board/types.h"

namespace orvane::eval {

// What the classical evaluation derives from the pawns alone.
struct PawnRecord {
    Key key;
    Score score[2];
    Bitboard passed[2];
    Bitboard attacks[2];
    Bitboard attack_span[2];
    int king_square[2];  // square the shelter was computed for; NoSquare after a refill
    Score king_safety[2];
    int castling[2];  // the colour's castling rights the shelter was computed for
    int blocked_count;
};

constexpr int PawnTableSize = 131072;

// Owned by one search thread; the slot of a key is its low 17 bits.
struct PawnTable {
    PawnRecord records[PawnTableSize];
};

// The thread's record for the position's pawn key, filled if it was not
// there. The isolated-pawn rule depends on style_code (2 is the neutral style).
PawnRecord* probe_pawns(const board::Position& pos, PawnTable& table, int style_code);

// King-shelter score of colour c, recomputed when its king square or castling rights changed.
Score king_safety(PawnRecord& r, const board::Position& pos, Color c);

inline Score pawn_score(const PawnRecord& r, Color c) { return r.score[c]; }
inline Bitboard passed(const PawnRecord& r, Color c) { return r.passed[c]; }
inline Bitboard attacks(const PawnRecord& r, Color c) { return r.attacks[c]; }
inline Bitboard attack_span(const PawnRecord& r, Color c) { return r.attack_span[c]; }
inline int blocked_count(const PawnRecord& r) { return r.blocked_count; }
inline int passed_count(const PawnRecord& r) { return board::popcount(r.passed[White] | r.passed[Black]); }

}  // namespace orvane::eval
