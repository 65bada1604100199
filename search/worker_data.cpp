// Per-thread data that the board and the evaluation reach through a position's owner.
#include "search/worker_data.h"

namespace orvane::threads {

WorkerData::~WorkerData() = default;

}  // namespace orvane::threads
