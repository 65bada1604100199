// Per-thread data that the board and the evaluation reach through a position's owner.
#include "search/worker_data.h"

#include "eval/material.h"
#include "eval/pawns.h"
#include "nnue/features.h"

namespace orvane::threads {

// The tables are allocated and zeroed once here, so that evaluation never allocates.
WorkerData::WorkerData()
    : material_table(new eval::MaterialTable()),
      pawn_table(new eval::PawnTable()),
      refresh_cache(new nnue::RefreshCache()) {}

WorkerData::~WorkerData() {
    delete material_table;
    delete pawn_table;
    delete refresh_cache;
}

}  // namespace orvane::threads
