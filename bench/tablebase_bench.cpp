// Tablebase speed: registration, first mapping, and WDL / DTZ probes per second on random positions.
// Usage: tablebase_bench [syzygy folder (default ../shared/syzygy)] [positions per table (default 20000)]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board/position.h"
#include "platform/platform.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

// FEN of a random legal placement of `code` (white side first, e.g. "KRPvKR").
bool random_fen(std::mt19937_64& rng, const std::string& code, std::string& fen) {
    // A zero cell means an empty square, both for the test below and for placement_text.
    char board[64] = {};
    bool white = true;
    for (char c : code) {
        if (c == 'v') {
            white = false;
            continue;
        }
        while (true) {
            int s = int(rng() % 64);
            // Draws again when the square is taken or when a pawn would land on rank 1 (0 to 7) or
            // rank 8 (56 to 63).
            if (board[s] || (c == 'P' && (s < 8 || s >= 56)))
                continue;
            // Adding 32 turns an ASCII capital into its small letter, as 'K' (75) into 'k' (107),
            // which is how FEN marks Black.
            board[s] = white ? c : char(c + 32);
            break;
        }
    }
    fen.clear();
    fen += board::placement_text(board);
    fen += rng() & 1 ? " w - - 0 1" : " b - - 0 1";
    board::PositionState record;
    board::Position pos;
    pos.set_from_fen(fen, false, &record, nullptr);
    Color them = opponent(pos.side_to_move());
    // Rejects positions where the side to move already attacks the enemy king. The caller then
    // draws a whole new placement.
    return !(pos.attackers_of(pos.king_square(them)) & pos.pieces(pos.side_to_move()));
}

// Microseconds on a clock that never runs backwards; dividing nanoseconds as a double keeps the
// fraction.
double now_us() {
    using namespace std::chrono;
    return double(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "../shared/syzygy";
    const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
    uci::init_tables();

    double t0 = now_us();
    tablebases::init_tablebases(dir);
    std::printf("registration: %d tables in %.1f ms\n", tablebases::registered_table_count(), (now_us() - t0) / 1000);

    const char* codes[] = {"KQvKR", "KRPvK", "KPvKP", "KRPvKR", "KBPvKB", "KQRvKR"};
    for (const char* code : codes) {
        // Reseeding for each code makes its positions independent of the other codes in the list,
        // and a larger count extends the same sequence.
        std::mt19937_64 rng(1);
        std::vector<std::string> fens;
        std::string fen;
        while (int(fens.size()) < count)
            if (random_fen(rng, code, fen))
                fens.push_back(fen);
        // Both vectors get their full size first, since each position stores the address of its
        // record.
        std::vector<board::PositionState> records(fens.size());
        std::vector<board::Position> positions(fens.size());
        for (size_t i = 0; i < fens.size(); ++i)
            positions[i].set_from_fen(fens[i], false, &records[i], nullptr);

        tablebases::ProbeStatus status;
        // The first two probes are timed apart, so the one-off cost of opening a table stays out
        // of the averages below.
        t0 = now_us();
        tablebases::probe_wdl_position(positions[0], status);
        tablebases::probe_dtz_position(positions[0], status);
        double first = now_us() - t0;

        int failed = 0;
        t0 = now_us();
        for (board::Position& pos : positions) {
            tablebases::probe_wdl_position(pos, status);
            // One counter serves both loops, so with 20000 positions it can reach 40000. The two
            // first probes above are not counted.
            failed += status == tablebases::ProbeFailed;
        }
        double wdl = now_us() - t0;
        t0 = now_us();
        for (board::Position& pos : positions) {
            tablebases::probe_dtz_position(pos, status);
            failed += status == tablebases::ProbeFailed;
        }
        double dtz = now_us() - t0;
        std::printf("%-7s first probe (map + parse) %8.1f us, WDL %6.2f us/probe, DTZ %6.2f us/probe, failed %d\n",
                    code, first, wdl / count, dtz / count, failed);
    }
    return 0;
}
