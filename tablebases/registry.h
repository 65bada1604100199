// Registry of the Syzygy tables found along "SyzygyPath", file lookup and lazy read-only mapping.
#pragma once

#include <cstdint>
#include <string>

#include "board/position.h"
#include "board/types.h"
#include "platform/platform.h"
#include "tablebases/table_layout.h"

namespace orvane::tablebases {

constexpr int RegistryBuckets = 4097;  // 4096 home buckets and one that stays empty

struct RegistryBucket {
    Key key;
    SyzygyTable* wdl;
    SyzygyTable* dtz;
};

// Largest piece count (kings included) of the registered tables; 0 after a reset.
extern int largest_table_pieces;

// Forgets all tables (unmapping their files), builds the encoding tables and
// registers every signature of 3 to 7 pieces whose WDL file exists along
// `paths`. Prints "info string Found N tablebases" unless paths is empty or
// "<empty>". Must not run while a search runs.
void init_tablebases(const std::string& paths);

// For a change of "SyzygyPath" while a search runs (its threads read the
// mapped files): remembers the paths, and init_pending_tablebases, called when
// the next search starts, initialises with them.
void init_tablebases_later(const std::string& paths);
void init_pending_tablebases();

// Number of WDL tables registered by the last init_tablebases.
int registered_table_count();

// The table of `kind` registered for a material key, or null.
SyzygyTable* find_tables(Key key, TableKind kind);

// Maps and parses the table's file on first use; returns the address after
// the magic, or null when the file is missing, unreadable or malformed (the
// last two are reported once, on standard error and as an "info string" line
// on standard output). Safe on any thread.
const uint8_t* ensure_mapped(SyzygyTable& table, const board::Position& pos);

// Full path of the first folder of the path list that holds a regular file
// `name`, or an empty text. Anything else of that name (a folder, a FIFO, a
// device) is passed over with one "info string" notice per path.
std::string find_table_file(const std::string& name);

}  // namespace orvane::tablebases
