// Move generation: generation order, promotion groups, evasions, castling and list consistency.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "support/board_fixture.h"

using namespace orvane;
using namespace orvane::board;

namespace {

// Yields from-square, to-square and, for promotions only, a piece letter. The index into "nbrq"
// relies on Knight, Bishop, Rook and Queen having consecutive values. Castling comes out as king
// square plus rook square, e1h1, because that is how the move is encoded. The other kinds add no
// marker, so en passant reads like a plain pawn capture.
std::string text_of(Move m) {
    std::string t = square_text(move_from(m)) + square_text(move_to(m));
    if (move_kind(m) == PromotionMove)
        t += "nbrq"[promoted_type(m) - Knight];
    return t;
}

// Keeps the generator's own order, so a comparison with a literal list also pins the order. With
// only_from set, moves from other squares are dropped; NoSquare keeps them all.
std::vector<std::string> generate_text(MoveGenKind kind, const Position& pos, Square only_from = NoSquare) {
    ScoredMove moves[MaxMoves];
    ScoredMove* end = generate_moves(kind, pos, moves);
    std::vector<std::string> out;
    for (ScoredMove* it = moves; it != end; ++it)
        if (only_from == NoSquare || move_from(it->move) == only_from)
            out.push_back(text_of(it->move));
    return out;
}

// Returns the raw move words instead of text, for tests that must tell castling or en passant from
// a normal move.
std::vector<Move> generate_list(MoveGenKind kind, const Position& pos) {
    ScoredMove moves[MaxMoves];
    ScoredMove* end = generate_moves(kind, pos, moves);
    std::vector<Move> out;
    for (ScoredMove* it = moves; it != end; ++it)
        out.push_back(it->move);
    return out;
}

using test::Board;

// Squares count from a1 = 0 along each rank, so e7 is 6 * 8 + 4 = 52.
constexpr Square E7 = 52;

}  // namespace

TEST(MoveGen, StartPositionOrder) {
    Board s(StartFen);
    const std::vector<std::string> expected = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3",
                                               "h2h3", "a2a4", "b2b4", "c2c4", "d2d4", "e2e4", "f2f4",
                                               "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
    // Single pawn pushes come first, then double pushes, then knight moves. Nothing is illegal
    // here, so the legal list has the same order.
    EXPECT_EQ(generate_text(AllGen, s.pos), expected);
    EXPECT_EQ(generate_text(LegalGen, s.pos), expected);
    EXPECT_TRUE(generate_text(CaptureGen, s.pos).empty());
}

TEST(MoveGen, PromotionGroups) {
    struct Case {
        const char* fen;
        MoveGenKind kind;
        std::vector<std::string> expected;
    };
    // A knight on e8 attacks d6, where this king stands, so the knight promotion joins the queen
    // in the capture group and moves up to second place. With the king on a8 it gives no check and
    // falls back to the end of the quiet group.
    const char* knight_checks = "8/4P3/3k4/8/8/8/8/K7 w - - 0 1";
    const char* no_knight_check = "k7/4P3/8/8/8/8/8/K7 w - - 0 1";
    const Case cases[] = {
        {knight_checks, AllGen, {"e7e8q", "e7e8n", "e7e8r", "e7e8b"}},
        {knight_checks, CaptureGen, {"e7e8q", "e7e8n"}},
        {knight_checks, QuietGen, {"e7e8r", "e7e8b"}},
        {no_knight_check, AllGen, {"e7e8q", "e7e8r", "e7e8b", "e7e8n"}},
        {no_knight_check, CaptureGen, {"e7e8q"}},
        {no_knight_check, QuietGen, {"e7e8r", "e7e8b", "e7e8n"}},
        {no_knight_check, QuietCheckGen, {}},
    };
    for (const Case& c : cases) {
        Board s(c.fen);
        // Filtering on e7 removes the white king's moves, leaving just the promotions to compare.
        EXPECT_EQ(generate_text(c.kind, s.pos, E7), c.expected) << c.fen << " kind " << c.kind;
    }
}

TEST(MoveGen, Evasions) {
    // Double check: king moves only, not along the checking rank.
    Board dbl("4k3/8/8/8/8/3n4/8/r3K2R w - - 0 1");
    ASSERT_TRUE(more_than_one(dbl.pos.checkers()));
    for (Move m : generate_list(EvasionGen, dbl.pos))
        EXPECT_EQ(move_from(m), dbl.pos.king_square(White));
    // The evasion list already leaves out d1 and f1, on the rook's rank, but still holds f2, which
    // the d3 knight attacks. Only the legal list drops that one.
    EXPECT_EQ(generate_text(EvasionGen, dbl.pos), (std::vector<std::string>{"e1d2", "e1e2", "e1f2"}));
    EXPECT_EQ(generate_text(LegalGen, dbl.pos), (std::vector<std::string>{"e1d2", "e1e2"}));

    // The king may take an adjacent checking rook.
    Board take("4k3/8/8/8/8/8/8/3rK3 w - - 0 1");
    std::vector<std::string> legal = generate_text(LegalGen, take.pos);
    EXPECT_NE(std::find(legal.begin(), legal.end(), "e1d1"), legal.end());
    // f1 lies on the rook's line behind the king, so it is still attacked once the king has left
    // e1.
    EXPECT_EQ(std::find(legal.begin(), legal.end(), "e1f1"), legal.end());

    // Two rooks checking along one rank from both sides guard each other
    // through the king: neither may be taken.
    Board both_sides("5K2/8/RkR5/8/8/6r1/8/8 b - - 0 1");
    ASSERT_TRUE(more_than_one(both_sides.pos.checkers()));
    std::vector<std::string> escapes = generate_text(LegalGen, both_sides.pos);
    // Filtering out illegal moves can reorder the list, so it is sorted and only its contents are
    // compared.
    std::sort(escapes.begin(), escapes.end());
    EXPECT_EQ(escapes, (std::vector<std::string>{"b6b5", "b6b7"}));

    // En passant is an evasion only when it removes the checking pawn.
    Board pawn_check("8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1");
    std::vector<Move> ev = generate_list(EvasionGen, pawn_check.pos);
    // Black's e4 pawn (28) takes on d3 (19) and removes the d4 pawn that checks the king on c5.
    EXPECT_NE(std::find(ev.begin(), ev.end(), make_special(EnPassantMove, 28, 19)), ev.end());
    Board rook_check("8/8/8/8/k2Pp3/8/8/R3K3 b - d3 0 1");
    // Guards the loop below: the en passant square must really be set, or the missing capture
    // would prove nothing. Here the check comes from the a1 rook, so taking the d4 pawn does not
    // help.
    ASSERT_EQ(rook_check.pos.ep_square(), 19);
    for (Move m : generate_list(EvasionGen, rook_check.pos))
        EXPECT_NE(move_kind(m), EnPassantMove);
}

TEST(MoveGen, CastlingThroughAttackedSquares) {
    // The f2 rook attacks f1, which the king must cross, but does not check e1. The pseudo-legal
    // lists therefore still contain the castling move, and the legality test has to reject it.
    Board s("4k3/8/8/8/8/8/5r2/4K2R w K - 0 1");
    Move oo = make_special(CastlingMove, 4, 7);
    std::vector<Move> quiet = generate_list(QuietGen, s.pos), all = generate_list(AllGen, s.pos);
    EXPECT_NE(std::find(quiet.begin(), quiet.end(), oo), quiet.end());
    EXPECT_NE(std::find(all.begin(), all.end(), oo), all.end());
    EXPECT_FALSE(LegalMoveList(s.pos).contains(oo));
    Board free("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_TRUE(LegalMoveList(free.pos).contains(oo));
    // A knight on g1 stands between king and rook, and that already stops the move from being
    // generated.
    Board blocked("4k3/8/8/8/8/8/8/4K1NR w K - 0 1");
    std::vector<Move> b = generate_list(AllGen, blocked.pos);
    EXPECT_EQ(std::find(b.begin(), b.end(), oo), b.end());
}

// Along seeded random games: the staged lists partition the full list, the
// quiet checks are the checking quiet moves, and pseudo-legality plus
// legality of any from-to word agrees with the legal list.
TEST(MoveGen, ListsAgreeAlongRandomGames) {
    // The third position starts with White in check from the b6 bishop and has pawns one step from
    // promotion on both sides. In the fourth, an en passant capture can clear two pawns off a rank
    // at once and expose a king to a rook.
    const char* starts[] = {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"};
    // The fixed seed makes failures repeatable. One generator runs through all games, so games
    // from the same start can diverge.
    Rng64 rng(99);
    int positions = 0;
    for (const char* fen : starts)
        for (int game = 0; game < 6; ++game) {
            // One record for the start position plus one for each of up to 60 moves.
            std::vector<PositionState> records(61);
            Position pos;
            pos.set_from_fen(fen, false, &records[0], nullptr);
            for (int ply = 1; ply <= 60; ++ply) {
                ++positions;
                LegalMoveList legal(pos);
                // Mate or stalemate ends the game; it also keeps the modulo below from dividing by
                // zero.
                if (legal.size() == 0)
                    break;
                if (!pos.in_check()) {
                    std::vector<Move> all = generate_list(AllGen, pos);
                    std::vector<Move> staged = generate_list(CaptureGen, pos);
                    std::vector<Move> quiet = generate_list(QuietGen, pos);
                    staged.insert(staged.end(), quiet.begin(), quiet.end());
                    std::sort(all.begin(), all.end());
                    std::sort(staged.begin(), staged.end());
                    ASSERT_EQ(all, staged) << pos.to_fen();
                    // With no duplicates in the full list, the equality above also proves that no
                    // move is in both the capture and quiet lists.
                    ASSERT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << pos.to_fen();

                    std::set<Move> checks;
                    for (Move m : generate_list(QuietCheckGen, pos)) {
                        ASSERT_TRUE(checks.insert(m).second) << pos.to_fen();
                        ASSERT_NE(std::find(quiet.begin(), quiet.end(), m), quiet.end()) << pos.to_fen();
                    }
                    // The reverse direction is required only of normal, non-king moves, so
                    // castling, promotions and checks discovered by the king are not demanded.
                    for (Move m : quiet)
                        if (move_kind(m) == NormalMove && type_of(pos.moved_piece(m)) != King &&
                            pos.move_gives_check(m)) {
                            ASSERT_TRUE(checks.count(m)) << pos.to_fen() << " " << text_of(m);
                        }
                }
                // The legal list is the pseudo-legal list with each illegal
                // move replaced by the then-last one, walked from the start.
                std::vector<Move> filtered = generate_list(pos.in_check() ? EvasionGen : AllGen, pos);
                for (size_t i = 0; i < filtered.size();) {
                    if (!pos.is_legal(filtered[i])) {
                        // The index stays put because the move brought in is still untested. For
                        // example, a b c d with b illegal becomes a d c, and d is examined next.
                        filtered[i] = filtered.back();
                        filtered.pop_back();
                    } else {
                        ++i;
                    }
                }
                ASSERT_EQ(generate_list(LegalGen, pos), filtered) << pos.to_fen();
                // 64 from-squares times 64 to-squares gives 4096 words, nonsense pairs included.
                // The && means is_legal is asked only about moves that passed the pseudo-legal
                // test.
                for (int word = 0; word < 4096; ++word)
                    ASSERT_EQ(pos.is_pseudo_legal(word) && pos.is_legal(word), legal.contains(word))
                        << pos.to_fen() << " " << text_of(word);
                // Unlike the loop above, this also covers the promotions, castling and en passant
                // moves that occur in the legal list.
                for (const ScoredMove& sm : legal)
                    ASSERT_TRUE(pos.is_pseudo_legal(sm.move)) << text_of(sm.move);
                pos.apply_move(legal.moves[rng.next() % legal.size()].move, records[ply]);
            }
        }
    // Games may end early, so this makes sure that enough of the at most 4 * 6 * 60 = 1440
    // positions were really visited.
    EXPECT_GT(positions, 500);
}
