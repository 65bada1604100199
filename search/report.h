// What the search and perft hand to whoever shows their output: values, not text.
#pragma once

#include <cstdint>
#include <vector>

#include "board/types.h"

namespace orvane::search {

// One principal-variation line of an iteration.
struct PvLine {
    int depth = 0;
    int sel_depth = 0;
    int multipv = 1;
    Value score = 0;
    Bound bound = NoBound;  // LowerBound or UpperBound when the score is only a bound
    uint64_t nodes = 0;
    uint64_t nps = 0;
    int hashfull = -1;  // permille of the table in use; -1 when not shown
    uint64_t tbhits = 0;
    int64_t time_ms = 0;
    std::vector<Move> pv;
};

// The lines of one report, written together.
struct PvReport {
    std::vector<PvLine> lines;
    int game_ply = 0;  // for the win/draw/loss figures
    bool show_wdl = false;
    bool chess960 = false;
};

// The receiver of the search's output. The front end fills it at start-up;
// tests may put their own functions in to capture what is reported. Every
// function may be called from a search thread.
struct Reporter {
    void (*pv_lines)(const PvReport& report) = [](const PvReport&) {};
    // The root move being searched and its number among the root moves.
    void (*current_move)(int depth, Move move, int number, bool chess960) = [](int, Move, int, bool) {};
    // The score of a root position without a legal move.
    void (*no_move)(Value score) = [](Value) {};
    void (*best_move)(Move best, bool has_ponder, Move ponder, bool chess960) = [](Move, bool, Move, bool) {};
    // One root move of a perft with the count below it, then the total.
    void (*perft_move)(Move move, uint64_t count, bool chess960) = [](Move, uint64_t, bool) {};
    void (*perft_total)(uint64_t total, bool stopped) = [](uint64_t, bool) {};
};

inline Reporter Report;

}  // namespace orvane::search
