// The per-thread style state: classes of the score that switch some pruning on or off, kept by every node.
#pragma once

#include <cstdlib>

#include "board/types.h"
#include "search/thread.h"

namespace orvane::search {

// A code of three style bits and two balance flags.
struct StyleState {
    int style_code;
    int tight_balance;
    int loose_balance;
};

// The style state after a draw or a stop, and the one of a position in check.
constexpr StyleState NeutralStyle = {2, 1, 1};
constexpr StyleState InCheckStyle = {4, 0, 0};

// Score bounds of the five style codes (side to move's view) and of the two balance flags.
constexpr Value StyleLosingBelow = -72;   // code 1 below this
constexpr Value StyleWorseUpTo = -31;     // code 3 up to this
constexpr Value StyleLevelUpTo = 30;      // code 2 up to this
constexpr Value StyleBetterUpTo = 72;     // code 6 up to this, code 4 above
constexpr Value TightBalanceBelow = 144;  // |score| below this sets the tight flag
constexpr Value LooseBalanceBelow = 290;  // |score| below this sets the loose flag

// 1 x Dormet + 2 x Quillon + 4 x Brask, from the published switches.
int style_from_switches();

// Sets the style state with which a thread's search starts: the code of the
// switches, and both balance flags set unless "Brask" or "Dormet" is on. With
// all switches off (code 0) every node then reclassifies the state by its
// score; with any switch on, that state holds for the whole search (positions
// in check keep their own state).
void begin_search_style(Thread& thread);

// The helpers below run at every node of both searches, which live in
// separate files: defined here, and always inlined (left to itself, GCC
// calls them out of line from the quiescence search).

// Style state for a score v (side to move's view); classify of 0 is (2, 1, 1).
[[gnu::always_inline]] inline StyleState style_for(Value v) {
    StyleState s;
    s.style_code = v < StyleLosingBelow   ? 1
                   : v <= StyleWorseUpTo  ? 3
                   : v <= StyleLevelUpTo  ? 2
                   : v <= StyleBetterUpTo ? 6
                                          : 4;
    s.tight_balance = std::abs(v) < TightBalanceBelow;
    s.loose_balance = std::abs(v) < LooseBalanceBelow;
    return s;
}

[[gnu::always_inline]] inline StyleState save_style(const Thread& thread) {
    return {thread.style_code, thread.tight_balance, thread.loose_balance};
}

[[gnu::always_inline]] inline void restore_style(Thread& thread, const StyleState& s) {
    thread.style_code = s.style_code;
    thread.tight_balance = s.tight_balance;
    thread.loose_balance = s.loose_balance;
}

// The state for score v, or the fixed state of a search under a switch.
[[gnu::always_inline]] inline void classify_style(Thread& thread, Value v) {
    if (thread.style_fixed) [[unlikely]]
        restore_style(thread, {thread.fixed_style_code, thread.fixed_tight_balance, thread.fixed_loose_balance});
    else
        restore_style(thread, style_for(v));
}

}  // namespace orvane::search
