// Limits of one search as the `go` command gives them.
#pragma once

#include <cstdint>
#include <vector>

#include "board/types.h"

namespace orvane::search {

// Every field is zero (or empty) unless the `go` command names it.
struct SearchLimits {
    std::vector<Move> searchmoves;      // empty: every legal root move
    int64_t time[ColorCount] = {0, 0};  // remaining clock per colour, ms
    int64_t inc[ColorCount] = {0, 0};   // increment per move per colour, ms
    int64_t movetime = 0;               // ms
    int64_t start_time = 0;             // now_ms() when parsing of `go` began
    int32_t movestogo = 0;
    int32_t depth = 0;
    int32_t mate = 0;
    int32_t perft = 0;
    int32_t infinite = 0;      // flag
    int64_t nodes = 0;         // 0: no limit
    bool clock_given = false;  // "wtime" or "btime" was given, even as 0
};

}  // namespace orvane::search
