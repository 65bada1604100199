// Shared set-up of the fuzz harnesses: engine start-up, silenced output, scratch files and filtered command execution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::search {
struct WorkerData;
}

namespace orvane::fuzz {

// Stops the harness with a crash report when a checked property fails.
inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Builds the global tables and returns worker data that lives as long as the
// harness, to own the positions it sets up (material and pawn tables, network
// state).
search::WorkerData* start_tables();

// Builds the option table and the global tables, starts one search thread,
// resets for a new game and loads the built-in network, as the program does
// before its command loop, and sets up the start position as the loop does.
// `argv0` locates the program's folder.
void start_engine(const char* argv0);

// Sends everything the engine writes to standard output and to std::cerr
// nowhere, so that a harness runs at full speed.
void silence_output();

// A file of the given bytes in the harness's scratch folder (created once,
// unique per process); returns its path.
std::string write_scratch_file(const std::string& name, const uint8_t* data, size_t size);
std::string scratch_folder();

// The lines of `text`, split at '\n' (a '\r' before it is dropped).
std::vector<std::string> split_lines(const std::string& text);

// Runs one command line as the command loop would, except for what cannot be
// fuzzed in-process: "quit", "bench" and option changes that end the program
// by design (a debug log or network file that cannot be opened), reach the
// network (Live Book) or cost seconds (many threads, large hash) are skipped,
// and every "go" searches at most two plies after any earlier search has been
// stopped. Returns false when the line was skipped.
bool run_filtered_command(const std::string& line);

// Stops any search and waits until the main search thread is idle.
void finish_search();

}  // namespace orvane::fuzz
