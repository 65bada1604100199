// One-time construction of the global tables at program start.
#pragma once

namespace orvane::uci {

// Points the search's output and the services' notices at standard output,
// then builds, in this order: the piece-square table, the bitboard tables, the
// hash keys and repetition tables, then the endgame tables.
void init_tables();

}  // namespace orvane::uci
