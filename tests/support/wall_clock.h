// The wall clock in milliseconds, for the tests that bound how long the engine takes to answer.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::test {

// Milliseconds of a steady clock: only differences mean something.
inline int64_t wall_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace orvane::test
