// Square sets and the precomputed attack tables: masks, distances, step attacks, lines and magic lookups.
#include "board/bitboard.h"

#include <cstdlib>

#include "board/magic_multipliers.h"

namespace orvane::board {

// Builds the lookup tables behind the attack functions of the header. init_bitboards fills them in
// order of dependence: bit counts, square masks and distances come first because the board walk
// and the magic setup read them, then the sliding tables, and last the step attacks and lines,
// which are looked up through the finished magics.
uint8_t BitCount16[65536];
Bitboard SquareMask[64];
uint8_t Distance[64][64];
Bitboard PawnAttackTable[2][64];
Bitboard StepAttacks[PieceTypeSlots][64];
Bitboard LineMask[64][64];
MagicEntry BishopMagics[64];
MagicEntry RookMagics[64];
Bitboard BishopAttackTable[5248];
// The size is the sum of 2^(mask bits) over the board: 4 corners of 4096, 24 other edge squares of
// 2048 and 36 inner squares of 1024 make 102400.
Bitboard RookAttackTable[102400];

namespace {

constexpr Direction RookSteps[4] = {North, South, East, West};
constexpr Direction BishopSteps[4] = {NorthEast, SouthEast, SouthWest, NorthWest};

// Sliding attacks by walking the board; used only while building the magics.
Bitboard walking_attacks(const Direction* steps, Square s, Bitboard occ) {
    Bitboard attacks = 0;
    for (int i = 0; i < 4; ++i) {
        Square cur = s;
        while (true) {
            Square t = cur + steps[i];
            // A step over the side edge wraps round, as h1 (7) plus 1 gives a2 (8), at distance 7.
            // A real step has distance 1, so the limit of 2 catches the wrap.
            if (t < 0 || t > 63 || Distance[cur][t] > 2)
                break;
            // Added before the blocker test, so the first occupied square counts as attacked.
            attacks |= SquareMask[t];
            if (occ & SquareMask[t])
                break;
            cur = t;
        }
    }
    return attacks;
}

// Fills every square's attack slots through its stored multiplier (or PEXT).
void init_magics(Bitboard* table, MagicEntry* magics, const Direction* steps, const Bitboard* multipliers) {
    for (Square s = 0; s < 64; ++s) {
        MagicEntry& m = magics[s];
        // A piece on the far edge hides nothing behind it, so edge squares leave the mask unless
        // the slider stands on that edge itself. A rook on a1 keeps 6 + 6 = 12 bits.
        Bitboard edges = ((Rank1BB | Rank8BB) & ~rank_bb(rank_of(s))) | ((FileABB | FileHBB) & ~file_bb(file_of(s)));
        m.mask = walking_attacks(steps, s, 0) & ~edges;
        m.shift = (Magic32 ? 32 : 64) - popcount(m.mask);
        // Slices lie end to end in the shared table, so squares must be handled in ascending
        // order.
        m.attacks = s == 0 ? table : magics[s - 1].attacks + (size_t(1) << popcount(magics[s - 1].mask));
        m.multiplier = UsePext ? 0 : multipliers[s];

        Bitboard subset = 0;
        do {
            m.attacks[m.index(subset)] = walking_attacks(steps, s, subset);
            // Steps through all subsets of the mask and returns to 0 at the end: mask 101 gives
            // 000, 001, 100, 101, then 000.
            subset = (subset - m.mask) & m.mask;
        } while (subset);
    }
}

}  // namespace

void init_bitboards() {
    for (int i = 0; i < 65536; ++i)
        BitCount16[i] = uint8_t(__builtin_popcount(unsigned(i)));
    for (Square s = 0; s < 64; ++s)
        SquareMask[s] = Bitboard(1) << s;
    for (Square a = 0; a < 64; ++a)
        for (Square b = 0; b < 64; ++b) {
            int df = std::abs(file_of(a) - file_of(b));
            int dr = std::abs(rank_of(a) - rank_of(b));
            Distance[a][b] = uint8_t(df > dr ? df : dr);
        }

    init_magics(RookAttackTable, RookMagics, RookSteps, RookMultipliers[Magic32 ? 1 : 0]);
    init_magics(BishopAttackTable, BishopMagics, BishopSteps, BishopMultipliers[Magic32 ? 1 : 0]);

    constexpr int KingSteps[8] = {-9, -8, -7, -1, 1, 7, 8, 9};
    constexpr int KnightSteps[8] = {-17, -15, -10, -6, 6, 10, 15, 17};
    for (Square s = 0; s < 64; ++s) {
        Bitboard b = SquareMask[s];
        // The masks drop captures that wrap: a pawn on a2 (8) shifted by 7 would land on h2 (15).
        PawnAttackTable[White][s] = ((b << 7) & 0x7F7F7F7F7F7F7F00ULL) | ((b << 9) & 0xFEFEFEFEFEFEFE00ULL);
        PawnAttackTable[Black][s] = ((b >> 9) & 0x007F7F7F7F7F7F7FULL) | ((b >> 7) & 0x00FEFEFEFEFEFEFEULL);
        for (int i = 0; i < 8; ++i) {
            Square t = s + KingSteps[i];
            // The distance test removes wrapped steps here too: a knight on h1 (7) plus 10 gives
            // b3, six files away.
            if (t >= 0 && t <= 63 && Distance[s][t] <= 2)
                StepAttacks[King][s] |= SquareMask[t];
            t = s + KnightSteps[i];
            if (t >= 0 && t <= 63 && Distance[s][t] <= 2)
                StepAttacks[Knight][s] |= SquareMask[t];
        }
        StepAttacks[Bishop][s] = bishop_attacks(s, 0);
        StepAttacks[Rook][s] = rook_attacks(s, 0);
        StepAttacks[Queen][s] = StepAttacks[Bishop][s] | StepAttacks[Rook][s];
    }
    // On an empty board the two attack sets share the rest of the common line, and the two squares
    // themselves are added. For a1 and c3 that is the whole diagonal to h8; pairs not in line stay
    // 0.
    for (Square s = 0; s < 64; ++s)
        for (PieceType pt : {Bishop, Rook})
            for (Square s2 = 0; s2 < 64; ++s2)
                if (StepAttacks[pt][s] & SquareMask[s2])
                    LineMask[s][s2] = (attacks_of(pt, s, 0) & attacks_of(pt, s2, 0)) | SquareMask[s] | SquareMask[s2];
}

std::string print_bitboard(Bitboard b) {
    const char* line = "+---+---+---+---+---+---+---+---+\n";
    std::string text = line;
    for (Rank r = Rank8; r >= Rank1; --r) {
        for (File f = FileA; f <= FileH; ++f)
            text += (b & SquareMask[make_square(f, r)]) ? "| X " : "|   ";
        text += "| " + std::to_string(r + 1) + "\n" + line;
    }
    text += "  a   b   c   d   e   f   g   h\n";
    return text;
}

}  // namespace orvane::board
