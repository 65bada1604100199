// Whole-line writes to standard output under one lock, copied to the debug log.
#pragma once

#include <cstddef>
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

// Longest piece of outside input that a reply echoes.
constexpr size_t MaxEchoLength = 100;

// Outside input fit to be echoed on one line: each byte that is not printable
// ASCII becomes '?', and text beyond MaxEchoLength bytes is cut and marked "...".
std::string printable_excerpt(std::string_view text);

}  // namespace orvane::uci
