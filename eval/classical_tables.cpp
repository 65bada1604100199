// The per-thread tables of the classical evaluation, reached through a position's owner.
#include "eval/classical_tables.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "eval/material.h"
#include "eval/pawns.h"
#include "platform/platform.h"

namespace orvane::eval {

namespace {

// Fresh zero-filled pages, which are an empty table: only the entries that an
// evaluation reaches are ever touched, so a thread that never evaluates costs
// no memory and no time to clear its 13 MB. Null when the memory cannot be
// had and `may_fail`; otherwise that ends the program.
template <typename Table>
Table* allocate_empty(bool may_fail) {
    static_assert(std::is_trivially_default_constructible_v<Table>, "an empty table is all zero bytes");
    void* block = platform::alloc_large_pages(sizeof(Table));
    if (!block && !may_fail) {
        std::fprintf(stderr, "Failed to allocate %zu bytes for evaluation tables\n", sizeof(Table));
        std::exit(1);
    }
    return static_cast<Table*>(block);
}

}  // namespace

// The tables are allocated once here, so that evaluation never allocates; the
// board learns where the material records lie for its prefetch.
ClassicalTables::ClassicalTables(bool may_fail)
    : material_table(allocate_empty<MaterialTable>(may_fail)), pawn_table(allocate_empty<PawnTable>(may_fail)) {
    if (material_table)
        material_records = reinterpret_cast<const char*>(material_table->records);
    material_mask = MaterialTableSize - 1;
    material_record_bytes = sizeof(MaterialRecord);
}

ClassicalTables::~ClassicalTables() {
    platform::free_large_pages(material_table);
    platform::free_large_pages(pawn_table);
}

}  // namespace orvane::eval
