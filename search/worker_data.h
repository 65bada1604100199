// Per-thread data that the board and the evaluation reach through a position's owner.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane::eval {
struct MaterialTable;
struct PawnTable;
}  // namespace orvane::eval

namespace orvane::nnue {
struct RefreshCache;
}  // namespace orvane::nnue

namespace orvane::threads {

// Base of every search thread. A position made on behalf of a thread counts
// its moves in `nodes_count`; the classical evaluation fills the thread's own
// material and pawn tables and reads its style; the network keeps its refresh
// store here. Tests and tools may create a bare WorkerData to evaluate
// without a thread pool.
struct WorkerData {
    WorkerData();
    virtual ~WorkerData();
    WorkerData(const WorkerData&) = delete;
    WorkerData& operator=(const WorkerData&) = delete;

    std::atomic<uint64_t> nodes_count{0};
    std::atomic<uint64_t> tb_hits_count{0};
    eval::MaterialTable* material_table = nullptr;  // owned, allocated once by the constructor
    eval::PawnTable* pawn_table = nullptr;          // owned, allocated once by the constructor
    nnue::RefreshCache* refresh_cache = nullptr;    // owned, allocated once by the constructor
    int style_code = 2;                             // neutral style state
};

}  // namespace orvane::threads
