// KPvK tablebase probes agree with the classical evaluation's KPK bitbase on every legal position.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/bitbase.h"
#include "support/syzygy_files.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"

namespace orvane {
namespace {

using namespace orvane::tablebases;

using test::SyzygyDir;

// FEN of a king and pawn of `strong` against the lone king, `stm` to move.
std::string kpk_fen(Color strong, Square strong_king, Square pawn, Square weak_king, Color stm) {
    char board[64] = {};
    board[strong_king] = strong == White ? 'K' : 'k';
    board[pawn] = strong == White ? 'P' : 'p';
    board[weak_king] = strong == White ? 'k' : 'K';
    std::string fen;
    fen += board::placement_text(board);
    fen += stm == White ? " w - - 0 1" : " b - - 0 1";
    return fen;
}

// The bitbase answer for the position: the strong side is made White (squares
// mirrored vertically) and the pawn brought to files A..D (mirrored horizontally).
bool bitbase_win(Color strong, Square strong_king, Square pawn, Square weak_king, Color stm) {
    int flip = strong == White ? 0 : 56;
    int mirror = file_of(Square(pawn ^ flip)) > 3 ? 7 : 0;
    auto norm = [&](Square s) { return Square(s ^ flip ^ mirror); };
    return eval::probe_kpk(norm(strong_king), norm(pawn), norm(weak_king), stm == strong ? White : Black);
}

// Every legal KPvK position with either colour as the strong side, either side
// to move and the pawn on every square of ranks 2..7. KPvK has no cursed wins
// (every pawn move resets the count), so a bitbase win is a table win for the
// pawn's side and a bitbase draw is a table draw.
TEST(TablebaseKpk, WdlAgreesWithTheBitbaseOnEveryLegalPosition) {
    if (!std::filesystem::exists(SyzygyDir + "/KPvK.rtbw"))
        GTEST_SKIP() << "KPvK.rtbw missing in " << SyzygyDir;
    testing::internal::CaptureStdout();
    init_tablebases(SyzygyDir);
    testing::internal::GetCapturedStdout();

    board::PositionState record;
    board::Position pos;
    int positions = 0, wins = 0, disagreements = 0;
    for (Color strong : {White, Black})
        for (int p = 8; p < 56; ++p)
            for (int sk = 0; sk < 64; ++sk)
                for (int wk = 0; wk < 64; ++wk) {
                    if (sk == p || wk == p || sk == wk || board::Distance[sk][wk] <= 1)
                        continue;
                    for (Color stm : {White, Black}) {
                        pos.set_from_fen(kpk_fen(strong, Square(sk), Square(p), Square(wk), stm), false, &record,
                                         nullptr);
                        // The side not to move must not stand in check (only the pawn can give one).
                        if (stm == strong && (pos.attackers_of(pos.king_square(opponent(stm))) & pos.pieces(stm)))
                            continue;
                        ProbeStatus status;
                        int w = probe_wdl_position(pos, status);
                        ASSERT_NE(status, ProbeFailed) << pos.to_fen();
                        bool win = bitbase_win(strong, Square(sk), Square(p), Square(wk), stm);
                        int expected = win ? (stm == strong ? ResultWin : ResultLoss) : ResultDraw;
                        ++positions;
                        wins += win;
                        if (w != expected && ++disagreements <= 10)
                            ADD_FAILURE() << pos.to_fen() << ": table " << w << ", bitbase " << expected;
                    }
                }
    EXPECT_EQ(disagreements, 0);
    // 2 colours x 48 pawn squares x legal king pairs x 2 sides, less the checks.
    EXPECT_GT(positions, 600000);
    EXPECT_GT(wins, positions / 2);
    EXPECT_LT(wins, positions);
}

}  // namespace
}  // namespace orvane
