// One-time construction of the global tables at program start.
#include "uci/startup.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/psqt.h"

namespace orvane::uci {

void init_tables() {
    eval::init_psqt();
    board::init_bitboards();
    board::init_keys();
}

}  // namespace orvane::uci
