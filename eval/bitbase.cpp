// King and pawn against king: classification and retrograde passes that fill the bitbase.
#include "eval/bitbase.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board/bitboard.h"

namespace orvane::eval {

namespace {

using board::Distance;
using board::PawnAttackTable;
using board::SquareMask;
using board::StepAttacks;

// One bit per index, set for a win, packed into 6144 words. solve_bitbase fills it once and
// probe_kpk reads it after that.
uint32_t KpkBits[KpkIndexCount / 32];
std::once_flag kpk_once;
std::atomic<bool> kpk_solved{false};

// Each result but Invalid has its own bit, so the results of several successors can be or-ed
// together; Invalid is zero and adds nothing.
enum KpkResult : uint8_t { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

struct KpkRecord {
    Color side_to_move;
    Square king[2];
    Square pawn;
    uint8_t result;
};

// Undoes the packing of kpk_index. The top field runs from 0 to 5, which gives Rank7 down to
// Rank2.
KpkRecord classify_initial(int idx) {
    KpkRecord r;
    r.king[White] = idx & 63;
    r.king[Black] = (idx >> 6) & 63;
    r.side_to_move = (idx >> 12) & 1;
    r.pawn = make_square((idx >> 13) & 3, Rank7 - ((idx >> 15) & 7));
    const Square wk = r.king[White], bk = r.king[Black], p = r.pawn;

    if (Distance[wk][bk] <= 1 || wk == p || bk == p)
        r.result = Invalid;
    else if (r.side_to_move == White) {
        // Black cannot stand in check with White to move. The Win below needs an immediate
        // promotion: the white king is off the queening square, and the black king cannot take the
        // new queen there or the white king guards it.
        if (PawnAttackTable[White][p] & SquareMask[bk])
            r.result = Invalid;
        else if (rank_of(p) == Rank7 && wk != p + North &&
                 (Distance[bk][p + North] > 1 || Distance[wk][p + North] == 1))
            r.result = Win;
        else
            r.result = Unknown;
    } else {
        // Black draws at once with no square to go to, or by taking a pawn that the white king
        // does not guard.
        Bitboard free_squares = StepAttacks[King][bk] & ~(StepAttacks[King][wk] | PawnAttackTable[White][p]);
        if (!free_squares)
            r.result = Draw;
        else if ((StepAttacks[King][bk] & SquareMask[p]) && !(StepAttacks[King][wk] & SquareMask[p]))
            r.result = Draw;
        else
            r.result = Unknown;
    }
    return r;
}

// Combines the results of every position one move away.
uint8_t classify_from_successors(const KpkRecord& r, const std::vector<KpkRecord>& db) {
    const Color us = r.side_to_move, them = opponent(us);
    const Square wk = r.king[White], bk = r.king[Black], p = r.pawn;
    uint8_t found = Invalid;

    // No legality test is needed: a step next to the other king, onto the pawn or into its attack
    // reaches an Invalid record, which adds no bit.
    Bitboard moves = StepAttacks[King][r.king[us]];
    while (moves) {
        Square to = board::pop_lsb(moves);
        found |= us == White ? db[kpk_index(them, bk, to, p)].result : db[kpk_index(them, to, wk, p)].result;
    }
    if (us == White) {
        // From Rank7 a push would leave the index range; classify_initial has already judged
        // immediate promotions.
        if (rank_of(p) < Rank7)
            found |= db[kpk_index(Black, bk, wk, p + North)].result;
        // The square jumped over must be tested here, since the target record knows nothing of it.
        // A king on the target square itself makes that record Invalid.
        if (rank_of(p) == Rank2 && p + North != wk && p + North != bk)
            found |= db[kpk_index(Black, bk, wk, p + 2 * North)].result;
    }
    const uint8_t good = us == White ? uint8_t(Win) : uint8_t(Draw);
    const uint8_t bad = us == White ? uint8_t(Draw) : uint8_t(Win);
    // One good successor decides. Otherwise a single Unknown keeps the position open, and the bad
    // result needs all successors settled.
    return (found & good) ? good : (found & Unknown) ? uint8_t(Unknown) : bad;
}

// Solves every index by repeated passes until none changes.
void solve_bitbase() {
    std::vector<KpkRecord> db(KpkIndexCount);
    for (int idx = 0; idx < KpkIndexCount; ++idx)
        db[idx] = classify_initial(idx);

    bool changed = true;
    // A record leaves Unknown at most once and is then skipped, so the passes must end, even
    // though they update db in place.
    while (changed) {
        changed = false;
        for (int idx = 0; idx < KpkIndexCount; ++idx) {
            if (db[idx].result != Unknown)
                continue;
            uint8_t result = classify_from_successors(db[idx], db);
            if (result != Unknown) {
                db[idx].result = result;
                changed = true;
            }
        }
    }
    for (int i = 0; i < KpkIndexCount / 32; ++i)
        KpkBits[i] = 0;
    // Positions still Unknown here can no longer be shown as won, so they count as draws along
    // with the Draw and Invalid ones.
    for (int idx = 0; idx < KpkIndexCount; ++idx)
        if (db[idx].result == Win)
            KpkBits[idx / 32] |= 1u << (idx & 31);
    // Published after the last table write; the acquire load in init_bitbase then guarantees that
    // a reader seeing true also sees the finished bits.
    kpk_solved.store(true, std::memory_order_release);
}

}  // namespace

void init_bitbase() {
    if (!kpk_solved.load(std::memory_order_acquire))
        std::call_once(kpk_once, solve_bitbase);
}

bool probe_kpk(Square white_king, Square white_pawn, Square black_king, Color side_to_move) {
    init_bitbase();
    int idx = kpk_index(side_to_move, black_king, white_king, white_pawn);
    return KpkBits[idx / 32] & (1u << (idx & 31));
}

}  // namespace orvane::eval
