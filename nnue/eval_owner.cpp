// Everything a thread's evaluation keeps: the classical tables and the network's refresh store.
#include "nnue/eval_owner.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "nnue/features.h"
#include "nnue/wide_features.h"

namespace orvane::nnue {

EvalOwner::EvalOwner(bool may_fail)
    : ClassicalTables(may_fail), refresh_cache(new (std::nothrow) RefreshCache()),
      wide_refresh_cache(new (std::nothrow) WideRefreshCache()) {
    if ((!refresh_cache || !wide_refresh_cache) && !may_fail) {
        std::fprintf(stderr, "Failed to allocate %zu bytes for evaluation tables\n",
                     sizeof(RefreshCache) + sizeof(WideRefreshCache));
        std::exit(1);
    }
}

EvalOwner::~EvalOwner() {
    delete refresh_cache;
    delete wide_refresh_cache;
}

}  // namespace orvane::nnue
