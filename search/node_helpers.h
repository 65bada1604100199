// Small helpers shared by the alpha-beta and the quiescence nodes: the owning thread, line copying
// and the follow-up tables.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "search/alpha_beta.h"
#include "search/history.h"
#include "search/search_types.h"
#include "search/style.h"
#include "search/thread.h"

namespace orvane::search {

// The static evaluation after a null move is the negated one before it plus
// this tempo, which saves an evaluation.
constexpr Value NullMoveTempo = 56;

// The search thread that owns `pos`.
inline Thread& owner_of(const board::Position& pos) { return *static_cast<Thread*>(pos.owner()); }

// The endgame material value of a piece type (0 for no piece).
inline Value end_value(PieceType pt) { return MaterialValue[EgPhase][pt]; }

// Writes `move` followed by the child's line (if any) into `pv`, NoMove-terminated.
inline void update_pv(Move* pv, Move move, const Move* child_pv) {
    *pv++ = move;
    if (child_pv)
        while (*child_pv != NoMove)
            *pv++ = *child_pv++;
    *pv = NoMove;
}

// The follow-up tables of the six frames before `ss`, nearest first.
inline void follow_up_list(const SearchFrame* ss, const PieceSquareStats* list[6]) {
    list[0] = (ss - 1)->follow_up;
    list[1] = (ss - 2)->follow_up;
    list[2] = (ss - 3)->follow_up;
    list[3] = (ss - 4)->follow_up;
    list[4] = (ss - 5)->follow_up;
    list[5] = (ss - 6)->follow_up;
}

}  // namespace orvane::search
