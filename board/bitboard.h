// Square sets and the precomputed attack tables: masks, distances, step attacks, lines and magic lookups.
#pragma once

#include <cstdint>
#include <string>

#if defined(ORVANE_PEXT)
#if !defined(__BMI2__)
#error "ORVANE_PEXT needs a target with BMI2 (for example -march=x86-64-v3)"
#endif
#include <immintrin.h>
#endif

#include "board/types.h"

namespace orvane::board {

constexpr Bitboard AllSquares = ~Bitboard(0);
constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileBBB = FileABB << 1;
constexpr Bitboard FileCBB = FileABB << 2;
constexpr Bitboard FileDBB = FileABB << 3;
constexpr Bitboard FileEBB = FileABB << 4;
constexpr Bitboard FileFBB = FileABB << 5;
constexpr Bitboard FileGBB = FileABB << 6;
constexpr Bitboard FileHBB = FileABB << 7;
constexpr Bitboard Rank1BB = 0xFFULL;
constexpr Bitboard Rank2BB = Rank1BB << 8;
constexpr Bitboard Rank3BB = Rank1BB << 16;
constexpr Bitboard Rank4BB = Rank1BB << 24;
constexpr Bitboard Rank5BB = Rank1BB << 32;
constexpr Bitboard Rank6BB = Rank1BB << 40;
constexpr Bitboard Rank7BB = Rank1BB << 48;
constexpr Bitboard Rank8BB = Rank1BB << 56;

constexpr Bitboard file_bb(File f) { return FileABB << f; }
constexpr Bitboard rank_bb(Rank r) { return Rank1BB << (8 * r); }

// The 32-bit build uses another magic index formula and other seeds; both
// fill identical attack sets.
#if defined(ORVANE_32BIT)
constexpr bool Magic32 = true;
#else
constexpr bool Magic32 = false;
#endif

// Sliding attacks indexed by PEXT of the occupancy instead of a multiplication.
#if defined(ORVANE_PEXT)
constexpr bool UsePext = true;
#else
constexpr bool UsePext = false;
#endif

// Per-square sliding-attack lookup.
struct MagicEntry {
    Bitboard mask;
    Bitboard multiplier;
    Bitboard* attacks;
    unsigned shift;

    unsigned index(Bitboard occ) const {
#if defined(ORVANE_PEXT)
        return unsigned(_pext_u64(occ, mask));
#else
        if constexpr (Magic32) {
            Bitboard m = occ & mask;
            unsigned lo = unsigned(m) * unsigned(multiplier);
            unsigned hi = unsigned(m >> 32) * unsigned(multiplier >> 32);
            return (lo ^ hi) >> shift;
        } else {
            return unsigned(((occ & mask) * multiplier) >> shift);
        }
#endif
    }
};

// Xorshift generator behind the magic numbers and the hash keys.
struct Rng64 {
    uint64_t state;

    explicit Rng64(uint64_t seed) : state(seed) {}

    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ULL;
    }
    // About one bit in eight set.
    uint64_t sparse() {
        uint64_t a = next();
        uint64_t b = next();
        return a & b & next();
    }
};

extern uint8_t BitCount16[65536];
extern Bitboard SquareMask[64];
extern uint8_t Distance[64][64];
extern Bitboard PawnAttackTable[2][64];
extern Bitboard StepAttacks[PieceTypeSlots][64];
extern Bitboard LineMask[64][64];
extern MagicEntry BishopMagics[64];
extern MagicEntry RookMagics[64];
extern Bitboard BishopAttackTable[5248];
extern Bitboard RookAttackTable[102400];

// Fills every table above; called once at start-up before anything uses them.
void init_bitboards();

// Text picture of a set, rank 8 first.
std::string print_bitboard(Bitboard b);

inline int popcount(Bitboard b) {
#if defined(__POPCNT__)
    return __builtin_popcountll(b);
#else
    return BitCount16[b & 0xFFFF] + BitCount16[(b >> 16) & 0xFFFF] + BitCount16[(b >> 32) & 0xFFFF] +
           BitCount16[b >> 48];
#endif
}
// Least / most significant square of a non-empty set.
inline Square lsb(Bitboard b) { return __builtin_ctzll(b); }
inline Square msb(Bitboard b) { return 63 ^ __builtin_clzll(b); }
inline Square pop_lsb(Bitboard& b) {
    Square s = lsb(b);
    b &= b - 1;
    return s;
}
constexpr bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }

inline Bitboard square_bb(Square s) { return SquareMask[s]; }

// Shift of a whole set by one step; sideways steps drop squares that would wrap.
template <Direction D>
constexpr Bitboard shift(Bitboard b) {
    if constexpr (D == North)
        return b << 8;
    else if constexpr (D == South)
        return b >> 8;
    else if constexpr (D == North + North)
        return b << 16;
    else if constexpr (D == South + South)
        return b >> 16;
    else if constexpr (D == East)
        return (b & ~FileHBB) << 1;
    else if constexpr (D == West)
        return (b & ~FileABB) >> 1;
    else if constexpr (D == NorthEast)
        return (b & ~FileHBB) << 9;
    else if constexpr (D == NorthWest)
        return (b & ~FileABB) << 7;
    else if constexpr (D == SouthEast)
        return (b & ~FileHBB) >> 7;
    else if constexpr (D == SouthWest)
        return (b & ~FileABB) >> 9;
    else
        return 0;
}

// Squares attacked by all pawns of colour C in b.
template <Color C>
constexpr Bitboard pawn_attacks_set(Bitboard b) {
    return C == White ? shift<NorthWest>(b) | shift<NorthEast>(b) : shift<SouthWest>(b) | shift<SouthEast>(b);
}
constexpr Bitboard pawn_attacks_set(Color c, Bitboard b) {
    return c == White ? pawn_attacks_set<White>(b) : pawn_attacks_set<Black>(b);
}

inline Bitboard bishop_attacks(Square s, Bitboard occ) {
    const MagicEntry& m = BishopMagics[s];
    return m.attacks[m.index(occ)];
}
inline Bitboard rook_attacks(Square s, Bitboard occ) {
    const MagicEntry& m = RookMagics[s];
    return m.attacks[m.index(occ)];
}
inline Bitboard queen_attacks(Square s, Bitboard occ) { return bishop_attacks(s, occ) | rook_attacks(s, occ); }

// Attacks of a piece type (not pawns) from s; occupancy matters only for sliders.
inline Bitboard attacks_of(PieceType pt, Square s, Bitboard occ) {
    switch (pt) {
    case Bishop: return bishop_attacks(s, occ);
    case Rook: return rook_attacks(s, occ);
    case Queen: return queen_attacks(s, occ);
    default: return StepAttacks[pt][s];
    }
}
template <PieceType Pt>
inline Bitboard attacks_of(Square s, Bitboard occ) {
    if constexpr (Pt == Bishop)
        return bishop_attacks(s, occ);
    else if constexpr (Pt == Rook)
        return rook_attacks(s, occ);
    else if constexpr (Pt == Queen)
        return queen_attacks(s, occ);
    else
        return StepAttacks[Pt][s];
}

// Squares strictly between two aligned squares; empty when not aligned or adjacent.
inline Bitboard between(Square s1, Square s2) {
    Bitboard b = LineMask[s1][s2] & ((AllSquares << s1) ^ (AllSquares << s2));
    return b & (b - 1);
}
inline bool aligned(Square s1, Square s2, Square s3) { return (LineMask[s1][s2] & SquareMask[s3]) != 0; }

// The square's file and both neighbours, on the ranks strictly ahead for colour c.
inline Bitboard pawn_span(Color c, Square s) {
    Bitboard files = file_bb(file_of(s));
    files |= shift<East>(files) | shift<West>(files);
    Bitboard ahead = c == White ? (rank_of(s) == Rank8 ? 0 : AllSquares << (8 * (rank_of(s) + 1)))
                                : 0x00FFFFFFFFFFFFFFULL >> (8 * (7 - rank_of(s)));
    return files & ahead;
}

}  // namespace orvane::board
