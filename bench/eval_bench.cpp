// Evaluation speed: classical evaluations and network passes per second over a fixed, seeded list of positions.
// Usage: eval_bench [rounds] [HalfKP network file]   (default 200 rounds over about 2000 positions, and the
// repository's nnue/thirteenth.nnue for the HalfKP layers)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/classical.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/network.h"
#include "search/worker_data.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

const char* const StartFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
};

// FENs of the positions along seeded random games from the start positions above.
std::vector<std::string> build_list() {
    std::vector<std::string> fens;
    // The fixed seed gives the same list on every run and platform, because the standard defines
    // the output of mt19937. Taking the remainder below keeps that; a library distribution could
    // map the numbers differently.
    std::mt19937 rng(12345);
    search::WorkerData worker;
    for (int game = 0; game < 30; ++game) {
        // A deque, because growing it at the end leaves the existing records where they are. The
        // position holds a pointer to its record, which a reallocating vector would leave
        // dangling.
        std::deque<board::PositionState> states(1);
        board::Position pos;
        pos.set_from_fen(StartFens[game % 6], false, &states.back(), &worker);
        for (int ply = 0; ply < 70; ++ply) {
            board::LegalMoveList moves(pos);
            if (moves.size() == 0)
                break;
            // Positions in check are left out of the list, but the game still goes on through
            // them.
            if (!pos.in_check())
                fens.push_back(pos.to_fen());
            // The new record must exist before the move is applied, since apply_move is handed a
            // reference to it.
            states.emplace_back();
            pos.apply_move(moves.moves[rng() % moves.size()].move, states.back());
        }
    }
    return fens;
}

}  // namespace

int main(int argc, char** argv) {
    uci::init_tables();
    // atoi gives 0 for text that is no number, so the lower bound of 1 keeps at least one round in
    // every timing.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::vector<std::string> fens = build_list();

    search::WorkerData worker;
    // Sized once and never grown, because each position keeps a pointer to its own element.
    std::vector<board::PositionState> states(fens.size());
    std::vector<std::unique_ptr<board::Position>> positions;
    for (size_t i = 0; i < fens.size(); ++i) {
        positions.push_back(std::make_unique<board::Position>());
        positions.back()->set_from_fen(fens[i], false, &states[i], &worker);
    }

    for (int style : {2, 6}) {
        worker.style_code = style;
        // Summing the results keeps the calls from being optimised away. With the same positions
        // and rounds, a changed sum means that some evaluation changed.
        long long checksum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const auto& pos : positions)
                checksum += eval::classical_value(*pos);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double evals = double(rounds) * double(positions.size());
        std::printf("style %d: %zu positions x %d rounds, %.0f evaluations/s (checksum %lld)\n", style,
                    positions.size(), rounds, evals / seconds, checksum);
    }

    // The HalfKP network's layers after the first, on its accumulators of
    // the same positions; with and without the narrow int16 sums of the AVX2
    // code, alternating so that both see the same machine.
    const std::string halfkp_file = argc > 2 ? argv[2] : ORVANE_HALFKP_NETWORK;
    nnue::init_network(true, halfkp_file, "");
    // Both conditions matter: the name shows that the requested file was really taken, and
    // hidden_layers is dereferenced below.
    if (nnue::loaded_network_name() != halfkp_file || !nnue::hidden_layers) {
        std::fprintf(stderr, "eval_bench: %s is no HalfKP network file\n", halfkp_file.c_str());
        return 1;
    }
    // The accumulators are filled once, outside the timed loop, so the figures cover propagate
    // alone.
    for (const auto& pos : positions)
        nnue::refresh_accumulator(*pos, pos->state->accumulator);
    nnue::HiddenLayers& h = *nnue::hidden_layers;
    // The flags as loading left them. The narrow form puts these values back instead of forcing
    // true, so if both are false the two forms run alike.
    const bool narrow1 = h.narrow_sums1, narrow2 = h.narrow_sums2;
    double best[2] = {0, 0};
    for (int trial = 0; trial < 6; ++trial) {
        // Trials 0, 2 and 4 run the wide form, 1, 3 and 5 the narrow one.
        const int form = trial % 2;
        h.narrow_sums1 = form ? narrow1 : false;
        h.narrow_sums2 = form ? narrow2 : false;
        long long checksum = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const auto& pos : positions) {
                const nnue::Accumulator& acc = pos->state->accumulator;
                const Color us = pos->side_to_move();
                checksum += nnue::propagate(acc.values[us], acc.values[opponent(us)]);
            }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best[form] = std::max(best[form], double(rounds) * double(positions.size()) / seconds);
        // Trials 4 and 5 are the last of each form, so best already covers all three of its runs
        // here.
        if (trial >= 4)
            std::printf("network layers, %s sums: %.0f passes/s at best (checksum %lld)\n", form ? "narrow" : "wide",
                        best[form], checksum);
    }
    h.narrow_sums1 = narrow1;
    h.narrow_sums2 = narrow2;
    return 0;
}
