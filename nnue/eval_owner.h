// Everything a thread's evaluation keeps: the classical tables and the network's refresh store.
#pragma once

#include "eval/classical_tables.h"

namespace orvane::nnue {

struct RefreshCache;
struct WideRefreshCache;

// The owner type of every position that is evaluated (search threads and
// the bare owners of tests and tools derive from it); the network reaches it
// by a static cast of the position's owner.
struct EvalOwner : eval::ClassicalTables {
    // As ClassicalTables: with `may_fail` memory that cannot be had leaves
    // tables null (see complete) instead of ending the program.
    explicit EvalOwner(bool may_fail = false);
    ~EvalOwner();

    bool complete() const { return tables_complete() && refresh_cache && wide_refresh_cache; }

    RefreshCache* refresh_cache;           // owned, allocated once by the constructor
    WideRefreshCache* wide_refresh_cache;  // the same for the wide network
};

}  // namespace orvane::nnue
