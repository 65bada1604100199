// Classical evaluation speed: evaluations per second over a fixed, seeded list of positions.
// Usage: eval_bench [rounds]   (default 200 rounds over about 2000 positions)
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
#include "threads/worker_data.h"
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
    std::mt19937 rng(12345);
    threads::WorkerData worker;
    for (int game = 0; game < 30; ++game) {
        std::deque<board::PositionState> states(1);
        board::Position pos;
        pos.set_from_fen(StartFens[game % 6], false, &states.back(), &worker);
        for (int ply = 0; ply < 70; ++ply) {
            board::LegalMoveList moves(pos);
            if (moves.size() == 0)
                break;
            if (!pos.in_check())
                fens.push_back(pos.to_fen());
            states.emplace_back();
            pos.apply_move(moves.moves[rng() % moves.size()].move, states.back());
        }
    }
    return fens;
}

}  // namespace

int main(int argc, char** argv) {
    uci::init_tables();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::vector<std::string> fens = build_list();

    threads::WorkerData worker;
    std::vector<board::PositionState> states(fens.size());
    std::vector<std::unique_ptr<board::Position>> positions;
    for (size_t i = 0; i < fens.size(); ++i) {
        positions.push_back(std::make_unique<board::Position>());
        positions.back()->set_from_fen(fens[i], false, &states[i], &worker);
    }

    for (int style : {2, 6}) {
        worker.style_code = style;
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
    return 0;
}
