// Crash-safe record files: whole-record appends, cutting an interrupted write's partial tail, and journaled merging of
// worker parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/network/datagen/record.h"

namespace orvane::tools {

// Appends the records to `path` with write(2) calls of whole buffers. A
// process killed inside leaves at most one partial record at the end, which
// cut_partial_tail removes. (Not flushed to the disk: what write returned
// survives the process; merge_parts flushes.)
bool append_whole(const std::string& path, const std::vector<Record>& records);

// Size of `path` in bytes, -1 when it does not exist.
int64_t file_size(const std::string& path);

// Cuts `path` back to a whole number of records; returns the bytes removed
// (0 when there were none or the file does not exist), -1 on failure.
int64_t cut_partial_tail(const std::string& path);

// Appends worker parts `output`.part0 .. `output`.part<count-1> (those that
// exist) to `output` and removes them, in worker order. Each append is
// journaled in `output`.merge (the part's index and the output's size
// before it), so a merge killed at any point is finished by calling this
// again: the output is cut back to the journaled size and the part appended
// once more, or, when the part is already gone, the journal is dropped.
// Returns the records appended, -1 on failure.
int64_t merge_parts(const std::string& output, int count);

// The highest part index + 1 among `output`.partN files present (0 when none).
int count_parts(const std::string& output);

}  // namespace orvane::tools
