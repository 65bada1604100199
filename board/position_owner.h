// What a position reports to the thread it works for: the count of moves made, and where to prefetch material entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace orvane::board {

// Base of every position owner (the evaluation's per-thread tables and the
// search threads derive from it). Making a move counts it in `nodes_count`;
// a capture prefetches the owner's material-table record of the new material
// key: record (key & material_mask), each material_record_bytes long, from
// material_records on. Without a table material_records stays null.
struct PositionOwner {
    std::atomic<uint64_t> nodes_count{0};
    const char* material_records = nullptr;
    Key material_mask = 0;
    size_t material_record_bytes = 0;
};

}  // namespace orvane::board
