// One-time construction of the global tables at program start.
#pragma once

namespace orvane::uci {

// Builds, in this order: the piece-square table, the bitboard tables, the
// hash keys and repetition tables, then the endgame tables.
void init_tables();

}  // namespace orvane::uci
