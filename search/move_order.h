// Staged move selector of the main search, the quiescence search and ProbCut.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "search/history.h"

namespace orvane::search {

// Consecutive stages; a stage advances by adding 1.
enum SelectorStage : int {
    ST_HASH_MOVE,
    ST_GEN_CAPTURES,
    ST_WINNING_CAPTURES,
    ST_KILLERS_COUNTER,
    ST_GEN_QUIETS,
    ST_QUIET_MOVES,
    ST_LOSING_CAPTURES,

    ST_EVADE_HASH_MOVE,
    ST_GEN_EVASIONS,
    ST_EVASION_MOVES,

    ST_PROBCUT_HASH_MOVE,
    ST_GEN_PROBCUT,
    ST_PROBCUT_MOVES,

    ST_QS_HASH_MOVE,
    ST_QS_GEN_CAPTURES,
    ST_QS_CAPTURES,
    ST_QS_GEN_CHECKS,
    ST_QS_CHECKS,
};

// Hands out the moves of one node one at a time, generating them stage by
// stage: the table move, winning captures, killers and counter move, quiet
// moves by history, losing captures (or evasions when in check). Lives on the
// searching thread's stack for one node; never allocates.
struct MoveSelector {
    // Main search. `follow_ups` holds the follow-up tables of the frames 1, 2,
    // 4 and 6 plies back at indexes 0, 1, 3 and 5; `killers` the frame's two.
    MoveSelector(const board::Position& pos, Move table_move, Depth depth, const QuietStats* quiet_stats,
                 const EarlyPlyStats* early_stats, const CaptureStats* capture_stats,
                 const PieceSquareStats* const* follow_ups, Move counter_move, const Move* killers, int ply);
    // Quiescence search at depth 0 or below; `recapture_square` is the
    // destination of the last move.
    MoveSelector(const board::Position& pos, Move table_move, Depth depth, const QuietStats* quiet_stats,
                 const CaptureStats* capture_stats, const PieceSquareStats* const* follow_ups, Square recapture_square);
    // ProbCut: captures whose exchange value reaches `threshold`. Not in check.
    MoveSelector(const board::Position& pos, Move table_move, Value threshold, const CaptureStats* capture_stats);

    MoveSelector(const MoveSelector&) = delete;
    MoveSelector& operator=(const MoveSelector&) = delete;

    // The next move to search, or NoMove when none is left. With skip_quiets
    // the quiet stages produce nothing (losing captures still come).
    Move next_move(bool skip_quiets = false);

    const board::Position& position;
    const QuietStats* quiet_stats;
    const EarlyPlyStats* early_stats;
    const CaptureStats* capture_stats;
    const PieceSquareStats* const* follow_ups;
    Move table_move;
    ScoredMove refutations[3];  // killer 1, killer 2, counter move
    ScoredMove* cursor;
    ScoredMove* end;
    ScoredMove* end_of_bad;
    int stage;
    Square recapture_square;
    Value threshold;
    Depth depth;
    int ply;
    ScoredMove moves[MaxMoves];

  private:
    void score_captures();
    void score_quiets();
    void score_evasions();
};

// Sorts [begin, end) by descending score, but only the elements scoring at
// least `limit` (the first element always belongs to the sorted prefix);
// the others stay behind the prefix in their original order.
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit);

}  // namespace orvane::search
