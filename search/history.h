// Per-thread move-ordering statistics: history tables, their bonus rule and reset.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "board/position.h"
#include "board/types.h"

namespace orvane::search {

struct SearchFrame;  // search/search_types.h

// Divisors of apply_bonus: the value every counter of a table approaches.
constexpr int HistoryDivisor = 10692;   // QuietStats, EarlyPlyStats, CaptureStats
constexpr int FollowUpDivisor = 29952;  // PieceSquareStats

constexpr int EarlyPlyRows = 4;

// Each table is a plain array wrapped in a structure so that it can be named
// before its definition; indexing reads like the array's: t[a][b].

// Counter move: the reply stored for [piece that just moved][its destination].
struct ReplyMoveTable {
    Move entry[PieceSlots][SquareCount];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// [side to move][from-to]
struct QuietStats {
    int16_t entry[ColorCount][4096];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// [ply 0..3][from-to]
struct EarlyPlyStats {
    int16_t entry[EarlyPlyRows][4096];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// [moved piece][destination][captured piece type]
struct CaptureStats {
    int16_t entry[PieceSlots][SquareCount][PieceTypeSlots];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// [piece][destination]: how good it is to move there a few plies after a move.
struct PieceSquareStats {
    int16_t entry[PieceSlots][SquareCount];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// [in check][capture or promotion][piece][destination] of the move played.
struct FollowUpStats {
    PieceSquareStats entry[2][2][PieceSlots][SquareCount];
    auto& operator[](int i) { return entry[i]; }
    const auto& operator[](int i) const { return entry[i]; }
};

// The full set of statistics one search thread owns (about 8.1 MB).
struct HistoryTables {
    ReplyMoveTable reply_moves;
    QuietStats quiet_stats;
    EarlyPlyStats early_stats;
    CaptureStats capture_stats;
    FollowUpStats follow_ups;
};

// entry += bonus - entry * |bonus| / D, so the entry approaches +-D and stays
// in 16 bits.
inline void apply_bonus(int16_t& entry, int bonus, int divisor) {
    int e = entry;
    entry = int16_t(e + bonus - e * std::abs(bonus) / divisor);
}

// The history bonus is 17 d^2 + 134 d - 134 up to depth 13, and a flat 29 beyond.
constexpr int HistoryBonusMaxDepth = 13;
constexpr int HistoryBonusDeep = 29;
constexpr int HistoryBonusSquare = 17;
constexpr int HistoryBonusLinear = 134;

// Bonus for a move that proved good at depth d (negative at depth 0).
constexpr int history_bonus(int d) {
    return d > HistoryBonusMaxDepth ? HistoryBonusDeep
                                    : HistoryBonusSquare * d * d + HistoryBonusLinear * d - HistoryBonusLinear;
}

// Sentinel follow-up table read and written through frames without a real
// previous move (a null move, the root's virtual predecessors).
inline PieceSquareStats* sentinel_follow_up(HistoryTables& h) { return &h.follow_ups[0][0][0][0]; }

// Resets every table: moves to NoMove, counters to 0, and the four sentinel
// tables [..][..][0][0] to -1. With `zero_filled` the tables are known to hold
// only zero bytes (fresh pages), and only the sentinel tables are written.
void clear_history(HistoryTables& h, bool zero_filled = false);

// Start of a search: rows 2 and 3 of the early-ply statistics become rows 0
// and 1; rows 2 and 3 become 0.
void shift_early_ply_stats(HistoryTables& h);

// Updates the follow-up tables of the frames 1, 2, 4 and 6 plies before
// `frame` that hold a real move with `bonus` for moving `pc` to `to`; only
// plies 1 and 2 when the frame is in check.
void adjust_follow_ups(SearchFrame* frame, Piece pc, Square to, int bonus);

// Rewards a quiet move that proved best (or cut off): killers, quiet history,
// follow-ups, the reversed move's penalty, the counter move, and the early-ply
// statistics at depths above 11 near the root.
void reward_quiet_move(HistoryTables& h, const board::Position& pos, SearchFrame* frame, Move move, int bonus,
                       Depth depth);

// Statistics of a node with a best move: rewards it, penalises the moves
// tried before it (`quiets`, `captures`), and penalises the previous move when
// it was answered at once by a cut-off.
void record_best_move_stats(HistoryTables& h, const board::Position& pos, SearchFrame* frame, Move best_move,
                            Value best_value, Value beta, Square previous_square, const Move* quiets, int quiet_count,
                            const Move* captures, int capture_count, Depth depth);

}  // namespace orvane::search
