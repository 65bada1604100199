// Regression tests from inputs that the fuzz harnesses found crashing or undefined.
#include <gtest/gtest.h>

#include <string>

#include "board/position.h"
#include "search/worker_data.h"

using namespace orvane;
using namespace orvane::board;

namespace {

search::WorkerData& owner() {
    static search::WorkerData data;
    return data;
}

}  // namespace

// Text with dozens of queens: setting it up summed more piece-square scores
// than the packed score holds (a signed overflow). It stays safe to set up
// and print, and it is no playable position.
TEST(FuzzRegressions, BoardTextWithDozensOfQueens) {
    const std::string fen = "r2q1rk1/pP1p2/pp/Q4n2/" + std::string(43, 'Q');
    PositionState record;
    Position pos;
    pos.set_from_fen(fen, false, &record, &owner());
    EXPECT_FALSE(pos.to_fen().empty());
    EXPECT_LE(pos.count(WhiteQueen), 16);
    EXPECT_FALSE(fen_is_playable(fen, false, nullptr));
}
