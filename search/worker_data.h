// Per-thread data that the board and the evaluation reach through a position's owner.
#pragma once

#include <atomic>
#include <cstdint>

#include "nnue/eval_owner.h"

namespace orvane::search {

// Base of every search thread: the evaluation's tables (and through them the
// board's node counter) and the count of tablebase hits. Tests and tools may
// create a bare WorkerData to evaluate without a thread pool.
struct WorkerData : nnue::EvalOwner {
    explicit WorkerData(bool may_fail = false) : nnue::EvalOwner(may_fail) {}
    virtual ~WorkerData();

    std::atomic<uint64_t> tb_hits_count{0};
};

}  // namespace orvane::search
