// The per-thread tables of the classical evaluation, reached through a position's owner.
#include "eval/classical_tables.h"

#include "eval/material.h"
#include "eval/pawns.h"

namespace orvane::eval {

// The tables are allocated and zeroed once here, so that evaluation never
// allocates; the board learns where the material records lie for its prefetch.
ClassicalTables::ClassicalTables() : material_table(new MaterialTable()), pawn_table(new PawnTable()) {
    material_records = reinterpret_cast<const char*>(material_table->records);
    material_mask = MaterialTableSize - 1;
    material_record_bytes = sizeof(MaterialRecord);
}

ClassicalTables::~ClassicalTables() {
    delete material_table;
    delete pawn_table;
}

}  // namespace orvane::eval
