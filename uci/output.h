// Whole-line writes to standard output under one lock, copied to the debug log.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace orvane::uci {

// Taken around every line written to standard output that may race with the
// search threads.
extern std::mutex OutputLock;

// Writes `text` and a newline to standard output under OutputLock and flushes.
// The text may itself hold line breaks; each line reaches the debug log marked.
void sync_print(std::string_view text);

// The same without taking the lock, for callers that already hold OutputLock.
void print_locked(std::string_view text);

}  // namespace orvane::uci
