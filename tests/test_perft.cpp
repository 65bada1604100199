// Perft counts of reference positions, checked against published figures and a slow independent counter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/perft.h"
#include "board/position.h"

using namespace orvane;
using namespace orvane::board;

namespace {

struct PerftCase {
    const char* fen;
    bool chess960;
    std::vector<uint64_t> counts;  // depth 1, 2, ...
};

// Published leaf counts of the standard test positions.
const PerftCase PerftCases[] = {
    {StartFen, false, {20, 400, 8902, 197281, 4865609}},
    // Middlegame with castling both ways, en passant and promotions.
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, {48, 2039, 97862, 4085603}},
    // En passant captures that would expose the king along the rank.
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, {14, 191, 2812, 43238, 674624}},
    // Promotions with check, castling through check, and its colour-mirrored twin.
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, {6, 264, 9467, 422333}},
    {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false, {6, 264, 9467, 422333}},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, {44, 1486, 62379, 2103487}},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false, {46, 2079, 89890}},
    // Chess960 starts with castling letters naming the rook files.
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, {21, 528, 12189, 326672}},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, {21, 807, 18002, 667366}},
    // The standard start in Chess960 mode counts the same.
    {StartFen, true, {20, 400, 8902, 197281}},
};

}  // namespace

TEST(Perft, PublishedCounts) {
    for (const PerftCase& c : PerftCases) {
        PositionState st;
        Position pos;
        pos.set_from_fen(c.fen, c.chess960, &st, nullptr);
        for (size_t d = 0; d < c.counts.size(); ++d)
            EXPECT_EQ(perft_count(pos, int(d + 1)), c.counts[d]) << c.fen << " depth " << d + 1;
        EXPECT_EQ(pos.to_fen().substr(0, 20), std::string(c.fen).substr(0, 20));
    }
}

TEST(Perft, RootCountsSumToTotalInLegalOrder) {
    PositionState st;
    Position pos;
    pos.set_from_fen(PerftCases[1].fen, false, &st, nullptr);
    LegalMoveList legal(pos);
    std::vector<Move> seen;
    uint64_t sum = 0;
    uint64_t total = perft_count(pos, 3, [&](Move m, uint64_t n) {
        seen.push_back(m);
        sum += n;
    });
    EXPECT_EQ(total, 97862u);
    EXPECT_EQ(sum, total);
    ASSERT_EQ(int(seen.size()), legal.size());
    for (int i = 0; i < legal.size(); ++i)
        EXPECT_EQ(seen[i], legal.moves[i].move);
}

// A depth far beyond any that could finish (what "go perft 999..." parses
// to) runs until stopped instead of recursing off the end of the stack.
TEST(Perft, AnyDepthRunsUntilStopped) {
    PositionState st;
    Position pos;
    pos.set_from_fen(StartFen, false, &st, nullptr);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    bool stopped = false;
    perft_count(pos, std::numeric_limits<int>::max(), {}, &stop, &stopped);
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(pos.to_fen(), StartFen);
}

namespace {

// Independent legality: make every pseudo-legal move and test the own king
// afterwards; for castling also test the king's origin and path beforehand.
// Every node also checks the incremental state against a fresh setup.
struct ReferenceCounter {
    uint64_t mismatches = 0;

    static bool king_passage_safe(const Position& pos, Move m) {
        Color us = pos.side_to_move(), them = opponent(us);
        Square from = move_from(m);
        Square target = relative_square(us, move_to(m) > from ? SqG1 : SqC1);
        Square lo = from < target ? from : target, hi = from < target ? target : from;
        for (Square s = lo; s <= hi; ++s)
            if (pos.attackers_of(s) & pos.pieces(them))
                return false;
        return true;
    }

    void check_state(const Position& pos) {
        PositionState st;
        Position fresh;
        fresh.set_from_fen(pos.to_fen(), pos.is_chess960(), &st, nullptr);
        if (fresh.key() != pos.key() || fresh.pawn_key() != pos.pawn_key() ||
            fresh.material_key() != pos.material_key() || fresh.psq_score() != pos.psq_score() ||
            fresh.checkers() != pos.checkers() || fresh.non_pawn_material(White) != pos.non_pawn_material(White) ||
            fresh.non_pawn_material(Black) != pos.non_pawn_material(Black))
            ++mismatches;
    }

    uint64_t count(Position& pos, int depth) {
        check_state(pos);
        if (depth == 0)
            return 1;
        ScoredMove moves[MaxMoves];
        ScoredMove* end = pos.in_check() ? generate_moves<EvasionGen>(pos, moves) : generate_moves<AllGen>(pos, moves);
        // In check the evasion list must still hold every legal move: compare
        // with the full pseudo-legal list filtered the slow way.
        if (pos.in_check())
            end = generate_moves<AllGen>(pos, moves);
        uint64_t total = 0;
        for (ScoredMove* it = moves; it != end; ++it) {
            Move m = it->move;
            if (move_kind(m) == CastlingMove && (pos.in_check() || !king_passage_safe(pos, m)))
                continue;
            bool gives_check = pos.move_gives_check(m);
            PositionState st;
            Color us = pos.side_to_move();
            pos.apply_move(m, st, gives_check);
            bool checked = (pos.attackers_of(pos.king_square(us)) & pos.pieces(opponent(us))) != 0;
            bool real_check = (pos.attackers_of(pos.king_square(opponent(us))) & pos.pieces(us)) != 0;
            if (real_check != gives_check)
                ++mismatches;
            if (!checked)
                total += count(pos, depth - 1);
            pos.retract_move(m);
        }
        return total;
    }
};

}  // namespace

TEST(Perft, AgreesWithSlowReferenceIncludingChess960) {
    struct Case {
        const char* fen;
        bool chess960;
        int depth;
    };
    const Case cases[] = {
        {PerftCases[1].fen, false, 3},
        {PerftCases[2].fen, false, 4},
        {PerftCases[3].fen, false, 3},
        {PerftCases[5].fen, false, 3},
        // Chess960 starts: rooks and king on unusual files, castling onto
        // the other piece's origin, king already on its target square.
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 3},
        {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, 3},
        {"rkr5/8/8/8/8/8/8/RKR5 w CAca - 0 1", true, 3},
        {"1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true, 3},
        {"r3k1r1/6p1/8/8/8/8/6P1/R5KR w HAga - 0 1", true, 3},
        {"2r1kr2/8/8/8/8/8/8/2R1KR2 w FCfc - 0 1", true, 3},
        // Castling rooks off the corners, in both variants: the rook on b1
        // shields c1 from the rook on a1 until it moves.
        {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", false, 3},
        {"4k3/8/8/8/8/8/8/rR2K3 w B - 0 1", true, 3},
        {"r3k2r/8/8/8/8/8/8/1R2K1R1 w BG - 0 1", false, 4},
        {"r3k2r/8/8/8/8/8/8/1R2K1R1 w BG - 0 1", true, 4},
        {"1r2k1r1/8/8/8/8/8/8/qR2K1Rr w BGbg - 0 1", false, 3},
        {"1r2k1r1/8/8/8/8/8/8/qR2K1Rr w BGbg - 0 1", true, 3},
    };
    for (const Case& c : cases) {
        PositionState st;
        Position pos;
        pos.set_from_fen(c.fen, c.chess960, &st, nullptr);
        ReferenceCounter ref;
        EXPECT_EQ(perft_count(pos, c.depth), ref.count(pos, c.depth)) << c.fen;
        EXPECT_EQ(ref.mismatches, 0u) << c.fen;
    }
}
