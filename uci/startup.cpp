// One-time construction of the global tables at program start.
#include "uci/startup.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "eval/endgame.h"
#include "uci/reporter.h"

namespace orvane::uci {

void init_tables() {
    install_reporter();
    board::init_psqt();
    board::init_bitboards();
    board::init_keys();
    eval::init_endgames();
}

}  // namespace orvane::uci
