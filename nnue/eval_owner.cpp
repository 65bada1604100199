// Everything a thread's evaluation keeps: the classical tables and the network's refresh store.
#include "nnue/eval_owner.h"

#include "nnue/features.h"

namespace orvane::nnue {

EvalOwner::EvalOwner() : refresh_cache(new RefreshCache()) {}

EvalOwner::~EvalOwner() { delete refresh_cache; }

}  // namespace orvane::nnue
