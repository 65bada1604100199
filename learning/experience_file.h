// Experience files: the 24-byte record format, the checks every stored record passes, and reading and writing whole
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "learning/experience_store.h"

namespace orvane::learning {

constexpr size_t EntryBytes = 24;

// What the engine ever writes: the root driver keeps searches deeper than 4
// plies, and iterative deepening stops below MaxPly; every score, blended or
// not, lies within the mate scores.
constexpr int32_t MinStoredDepth = 5;
constexpr int32_t MaxStoredDepth = MaxPly - 1;
constexpr int32_t MaxStoredScore = MateValue;

// Little-endian record layout: key, depth, score, move, performance.
void encode_entry(const ExperienceEntry& e, unsigned char* bytes);
ExperienceEntry decode_entry(const unsigned char* bytes);

// Whether `move` can be a move of some position: a 16-bit word with distinct
// squares whose kind fits its geometry (a queen or knight step, a promotion
// onto the last rank, an en-passant capture onto the sixth rank, a castling
// along a back rank).
bool is_storable_move(int32_t move);

// Whether a record can have come from the engine: a non-zero key, a storable
// move, a depth and a score within the bounds above. Others are never read
// into the store nor written.
bool is_valid_entry(const ExperienceEntry& e);

// `name` inside the program's folder; `name` itself when the folder is not
// known or the name already holds a path separator.
std::string learning_path(const std::string& name);

// Adds every valid record of the file `name` to the store, reading on to the
// end; invalid records and a record cut short by the end of the file are
// skipped and added to `skipped`. Returns false when the file cannot be
// opened; a folder, FIFO or device of that name is not opened at all and
// says so in one "info string" notice. With `delete_after` the file is
// removed after reading.
bool load_experience_file(const std::string& name, bool delete_after, size_t* skipped = nullptr);

// Writes every valid record of the store to the open `file`, flushes it to
// the disk and closes it. False when anything failed.
bool write_store_records(std::FILE* file);

// Writes the valid ones of `count` records to the open `file`, flushes them to
// the system (which keeps them when the program is killed) and closes it.
bool write_entries(std::FILE* file, const ExperienceEntry* entries, size_t count);

// Writes the store to `name` through a temporary file that is flushed to the
// disk and then renamed over `name`, so that `name` is always either the old
// or the new complete file. False (leaving `name` untouched) on failure, with
// the path and the system's reason in `why`.
bool write_experience_file(const std::string& name, std::string* why = nullptr);

// Appends the valid ones of `count` records to `name` (created when missing)
// and flushes them to the system. False on failure, with the reason in `why`.
bool append_experience_records(const std::string& name, const ExperienceEntry* entries, size_t count,
                               std::string* why = nullptr);

// "<path>: <the system's text for errno>", for the reports of failed writes.
std::string failure_text(const std::string& path);

}  // namespace orvane::learning
