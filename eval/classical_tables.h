// The per-thread tables of the classical evaluation, reached through a position's owner.
#pragma once

#include "board/position_owner.h"

namespace orvane::eval {

struct MaterialTable;
struct PawnTable;

// The classical evaluation fills the owner's material and pawn tables and
// reads its style. Every owner of a position that is evaluated derives from
// this (through nnue::EvalOwner); the evaluation reaches it by a static cast
// of the position's owner.
struct ClassicalTables : board::PositionOwner {
    // A table that cannot be had ends the program, unless `may_fail`: then it
    // stays null and the owner must not be used (see tables_complete).
    explicit ClassicalTables(bool may_fail = false);
    ~ClassicalTables();
    ClassicalTables(const ClassicalTables&) = delete;
    ClassicalTables& operator=(const ClassicalTables&) = delete;

    MaterialTable* material_table;  // owned, allocated once by the constructor
    PawnTable* pawn_table;          // owned, allocated once by the constructor
    int style_code = 2;             // neutral style state

    bool tables_complete() const { return material_table && pawn_table; }
};

}  // namespace orvane::eval
