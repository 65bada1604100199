// Perft speed benchmark: leaf nodes per second from a position on one thread.
// Usage: perft_bench [depth [fen]]   (default: start position, depth 6)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/perft.h"
#include "board/position.h"
#include "uci/startup.h"

int main(int argc, char** argv) {
    using namespace orvane;
    uci::init_tables();
    int depth = argc > 1 ? std::atoi(argv[1]) : 6;
    std::string fen = argc > 2 ? argv[2] : board::StartFen;
    board::PositionState st;
    board::Position pos;
    pos.set_from_fen(fen, false, &st, nullptr);
    auto start = std::chrono::steady_clock::now();
    uint64_t nodes = board::perft_count(pos, depth);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("depth %d nodes %llu time %.3f s nps %.0f\n", depth, static_cast<unsigned long long>(nodes), seconds,
                nodes / (seconds > 0 ? seconds : 1e-9));
    return 0;
}
