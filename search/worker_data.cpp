// Per-thread data that the board and the evaluation reach through a position's owner.
#include "search/worker_data.h"

namespace orvane::search {

WorkerData::~WorkerData() = default;

}  // namespace orvane::search
