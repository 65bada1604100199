// The quiescence search: captures, promotions and quiet checks below the main search's horizon.
#pragma once

#include "board/position.h"
#include "board/types.h"
#include "search/alpha_beta.h"
#include "search/search_types.h"

namespace orvane::search {

// Captures, promotions and (at depth 0) quiet checks; depth is 0 at the first
// quiescence ply and falls by one per ply.
template <NodeKind Kind>
Value quiesce(board::Position& pos, SearchFrame* frame, Value alpha, Value beta, Depth depth);

}  // namespace orvane::search
