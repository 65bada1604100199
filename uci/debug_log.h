// The debug log: a copy of the whole UCI conversation in a file, each line marked by its direction.
#pragma once

#include <string>

namespace orvane::uci {

// Handler of "Debug Log File". A non-empty name while no log is open opens the
// file (truncating) and ties it under standard input and output; a file that
// cannot be opened writes "Unable to open debug log file <name>" to standard
// error and as an "info string" line to standard output, and no log is kept.
// An empty name closes an open log. Anything else does nothing.
void start_debug_log(const std::string& file_name);

// True while a log is open.
bool debug_log_active();

}  // namespace orvane::uci
