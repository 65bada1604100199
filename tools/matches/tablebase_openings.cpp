// Usage: tablebase_openings [--tight] <syzygy path> <seed> <count> <signature>... — prints won tablebase positions as
// EPD lines.
//
// For each signature (stronger side first, e.g. KQvKR) it draws random
// positions from the seed until it has `count` of them that the tables call a
// win for the stronger side within the fifty-move rule, with the side to move
// not in check, no capture available to it and at least five plies to the
// next zeroing move. The stronger side is White in even-numbered positions and
// Black in odd ones; the side to move is random. Each line carries an id
// "SIGNATURE/N/C" with C = w or b, the winning colour, for the match analysis.
// With --tight the fifty-move counter starts at 98 minus the distance to the
// next zeroing move, so the win must be taken by the shortest way or nearly.
// The same arguments always give the same lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

// Random placement of the signature's pieces; colours exchanged when `swap`.
std::string random_fen(std::mt19937_64& rng, const std::string& signature, bool swap) {
    char board[64] = {};
    bool first_side = true;
    for (char c : signature) {
        if (c == 'v') {
            first_side = false;
            continue;
        }
        bool white = first_side != swap;
        for (;;) {
            int s = int(rng() % 64);
            if (board[s] || (c == 'P' && (s < 8 || s >= 56)))
                continue;
            board[s] = white ? c : char(c - 'A' + 'a');
            break;
        }
    }
    std::string fen;
    fen += board::placement_text(board);
    fen += (rng() & 1) ? " w - -" : " b - -";
    return fen;
}

// True when the position is a quiet strict win for `winner`; `dtz` gets the
// distance to the next zeroing move in plies.
bool quiet_win(board::Position& pos, Color winner, int& dtz) {
    const Color stm = pos.side_to_move();
    if (pos.attackers_of(pos.king_square(opponent(stm))) & pos.pieces(stm))
        return false;  // the side not to move stands in check: illegal
    if (pos.checkers())
        return false;
    for (const ScoredMove& m : board::LegalMoveList(pos))
        if (pos.is_capture(m.move))
            return false;
    tablebases::ProbeStatus status;
    int wdl = tablebases::probe_wdl_position(pos, status);
    if (status == tablebases::ProbeFailed || wdl != (stm == winner ? tablebases::ResultWin : tablebases::ResultLoss))
        return false;
    dtz = std::abs(tablebases::probe_dtz_position(pos, status));
    return status != tablebases::ProbeFailed && dtz >= 5;
}

}  // namespace

int main(int argc, char** argv) {
    const bool tight = argc > 1 && std::string(argv[1]) == "--tight";
    if (tight)
        --argc, ++argv;
    if (argc < 5) {
        std::fprintf(stderr, "usage: tablebase_openings [--tight] <syzygy path> <seed> <count> <signature>...\n");
        return 1;
    }
    uci::init_tables();
    std::streambuf* saved = std::cout.rdbuf(std::cerr.rdbuf());  // the count line is not part of the output
    tablebases::init_tablebases(argv[1]);
    std::cout.rdbuf(saved);
    const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const int count = std::atoi(argv[3]);
    for (int a = 4; a < argc; ++a) {
        const std::string signature = argv[a];
        uint64_t h = 1469598103934665603ull;  // FNV-1a of the signature, mixed into the seed
        for (char c : signature)
            h = (h ^ uint8_t(c)) * 1099511628211ull;
        std::mt19937_64 rng(seed ^ h);
        for (int n = 0, tries = 0; n < count; ++tries) {
            if (tries > 10000000) {
                std::fprintf(stderr, "%s: no won position found\n", signature.c_str());
                return 1;
            }
            const bool swap = n % 2 == 1;
            const std::string fen = random_fen(rng, signature, swap);
            board::PositionState record;
            board::Position pos;
            pos.set_from_fen(fen + " 0 1", false, &record, nullptr);
            const Color winner = swap ? Black : White;
            int dtz = 0;
            if (!quiet_win(pos, winner, dtz))
                continue;
            const int clock = tight ? std::max(0, 98 - dtz) : 0;
            std::printf("%s %d 1 id \"%s/%d/%c\";\n", fen.c_str(), clock, signature.c_str(), n,
                        winner == White ? 'w' : 'b');
            ++n;
        }
    }
    return 0;
}
