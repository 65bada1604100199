// Core types, bitboard tables, keys, FEN, make/unmake, repetitions and position queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/position.h"
#include "board/psqt.h"
#include "board/state_history.h"

using namespace orvane;
using namespace orvane::board;

namespace {

// Checks the board layer from its packed values up to whole positions: score and move encoding,
// attack tables, hash keys, FEN text, make and unmake, and the queries a search asks of a
// position. Most tests build a Game, which owns a Position together with the state records it
// points into, and name moves by text that find_move turns into encoded moves. Expected keys and
// table sizes are fixed numbers, so a change in how tables are filled shows up here. Random tests
// use fixed seeds and therefore repeat exactly.
constexpr Square sq(const char* text) { return make_square(text[0] - 'a', text[1] - '1'); }

// Legal move by its text (coordinates plus promotion letter), or NoMove.
Move find_move(const Position& pos, const std::string& text) {
    for (const ScoredMove& sm : LegalMoveList(pos)) {
        Move m = sm.move;
        // Castling is stored as the king moving to its own rook's square, so white's king side is
        // found as "e1h1", not "e1g1".
        std::string t = square_text(move_from(m)) + square_text(move_to(m));
        // The letters follow the order of the piece types from Knight up, so Queen - Knight is 3
        // and gives 'q'.
        if (move_kind(m) == PromotionMove)
            t += "nbrq"[promoted_type(m) - Knight];
        if (t == text)
            return m;
    }
    return NoMove;
}

// A position with its own records, moves played from text.
struct Game {
    // Position keeps a pointer to its current record, so growing this container must leave earlier
    // records where they are. It starts with one record for the position set up from the FEN.
    StateHistory records{1};
    Position pos;

    // The Position points into this object's own records, so a copied Game would still refer to
    // the records of the first one.
    explicit Game(const std::string& fen, bool chess960 = false) {
        pos.set_from_fen(fen, chess960, &records.back(), nullptr);
    }
    // Returns void because ASSERT_NE needs it. A failed move leaves just this function; the
    // calling test goes on.
    void play(const std::vector<std::string>& moves) {
        for (const std::string& text : moves) {
            Move m = find_move(pos, text);
            ASSERT_NE(m, NoMove) << text;
            // A fresh record for each move: the record before it is still needed to take the move
            // back.
            records.emplace_back();
            pos.apply_move(m, records.back());
        }
    }
};

}  // namespace

TEST(CoreTypes, ScorePackingAndMoveEncoding) {
    // The extremes of 16 bits and negative second halves are the cases where one half could spill
    // into the other.
    const int pairs[][2] = {{-1, 0}, {-3, -7}, {32767, -32768}, {0, -1}, {-32768, 32767}};
    for (auto& p : pairs) {
        Score s = score_pack(p[0], p[1]);
        EXPECT_EQ(score_mg(s), p[0]);
        EXPECT_EQ(score_eg(s), p[1]);
    }
    // Arithmetic on the packed value works on both halves at once: (3, 5) * 2 - (1, 1) = (5, 9).
    EXPECT_EQ(score_pack(3, 5) * 2 - score_pack(1, 1), score_pack(5, 9));
    // e7 is 52 and e8 is 60, so the squares give 52 * 64 + 60 = 3388. The queen adds 3 << 12 and
    // the promotion kind 1 << 14, which makes 32060.
    EXPECT_EQ(make_special(PromotionMove, sq("e7"), sq("e8"), Queen), 32060);
    // e1 is 4 and h1 is 7: 4 * 64 + 7 = 263, plus 3 << 14 for castling gives 49415.
    EXPECT_EQ(make_special(CastlingMove, sq("e1"), sq("h1")), 49415);
    EXPECT_EQ(promoted_type(32060), Queen);
    EXPECT_FALSE(is_valid_move(NoMove));
    EXPECT_FALSE(is_valid_move(NullMove));
}

TEST(Bitboards, TablesAndLookups) {
    // A line runs from edge to edge through both squares and includes them. Squares that share no
    // line, and a square paired with itself, give an empty set.
    EXPECT_EQ(LineMask[sq("a1")][sq("h8")], 0x8040201008040201ULL);
    EXPECT_EQ(LineMask[sq("a1")][sq("b3")], 0u);
    EXPECT_EQ(LineMask[sq("e4")][sq("e4")], 0u);
    // The same diagonal without a1 and h8. The result does not depend on the order of the squares,
    // and neighbours have nothing between them.
    EXPECT_EQ(between(sq("a1"), sq("h8")), 0x0040201008040200ULL);
    EXPECT_EQ(between(sq("h8"), sq("a1")), between(sq("a1"), sq("h8")));
    EXPECT_EQ(between(sq("a1"), sq("b2")), 0u);
    EXPECT_EQ(between(sq("a1"), sq("c2")), 0u);
    // Corner and edge squares show that steps do not wrap round to the other side of the board.
    EXPECT_EQ(StepAttacks[Knight][sq("a1")], SquareMask[sq("b3")] | SquareMask[sq("c2")]);
    EXPECT_EQ(StepAttacks[King][sq("h8")], SquareMask[sq("g8")] | SquareMask[sq("g7")] | SquareMask[sq("h7")]);
    EXPECT_EQ(PawnAttackTable[White][sq("a2")], SquareMask[sq("b3")]);
    EXPECT_EQ(PawnAttackTable[Black][sq("h7")], SquareMask[sq("g6")]);
    // The masks leave out the edge square at the end of each ray, since a piece there cannot
    // shorten the attack. A rook on a1 has 6 + 6 = 12 relevant squares, one on d4 has 5 + 5 = 10.
    EXPECT_EQ(popcount(RookMagics[sq("a1")].mask), 12);
    EXPECT_EQ(popcount(RookMagics[sq("d4")].mask), 10);
    EXPECT_EQ(popcount(BishopMagics[sq("a1")].mask), 6);
    EXPECT_EQ(popcount(BishopMagics[sq("d4")].mask), 9);
    // The first blocker in each direction belongs to the attack set, whatever its colour.
    EXPECT_EQ(rook_attacks(sq("a1"), SquareMask[sq("b1")] | SquareMask[sq("a2")]),
              SquareMask[sq("b1")] | SquareMask[sq("a2")]);
    // Each square owns 2 to the power of its mask bits in one shared table. For rooks that is 4
    // corners * 4096 + 24 edge squares * 2048 + 36 inner squares * 1024 = 102400, so the slice of
    // the last square must end exactly there.
    EXPECT_EQ(RookMagics[63].attacks + (1 << popcount(RookMagics[63].mask)) - RookAttackTable, 102400);
    EXPECT_EQ(BishopMagics[63].attacks + (1 << popcount(BishopMagics[63].mask)) - BishopAttackTable, 5248);
    // The span covers the pawn's own file and its neighbours on the ranks ahead of it, for e4
    // ranks 5 to 8. It is empty on the last rank.
    EXPECT_EQ(pawn_span(White, sq("e4")), (FileDBB | FileEBB | FileFBB) & ~(Rank1BB | Rank2BB | Rank3BB | Rank4BB));
    EXPECT_EQ(pawn_span(White, sq("e8")), 0u);
    EXPECT_EQ(pawn_span(Black, sq("a2")), (FileABB | FileBBB) & Rank1BB);

    Rng64 rng(1070372);
    // The Keys test expects these same two numbers as its first piece-square keys.
    EXPECT_EQ(rng.next(), 0x083610FB1CD7C6A5ULL);
    EXPECT_EQ(rng.next(), 0xA37F944BE9DFC323ULL);

    std::string pic = print_bitboard(SquareMask[sq("e4")]);
    EXPECT_EQ(pic.substr(0, 34), "+---+---+---+---+---+---+---+---+\n");
    // Each rank takes a cell line of 36 characters and a border of 34; rank 4 is the fifth.
    EXPECT_EQ(pic.substr(34 + 4 * 70, 36), "|   |   |   |   | X |   |   |   | 4\n");
}

// Slider lookups agree with a walk over the board for random occupancies.
namespace {

// Slider attacks by walking the board from s.
Bitboard walked_attacks(Square s, Bitboard occ, bool rook) {
    // The first four directions are the rook's, the last four the bishop's, which lets the loop
    // below pick its half by index.
    const int df[8] = {0, 0, 1, -1, 1, 1, -1, -1}, dr[8] = {1, -1, 0, 0, 1, -1, 1, -1};
    Bitboard attacks = 0;
    for (int d = rook ? 0 : 4; d < (rook ? 4 : 8); ++d) {
        int f = file_of(s) + df[d], r = rank_of(s) + dr[d];
        for (; f >= 0 && f < 8 && r >= 0 && r < 8; f += df[d], r += dr[d]) {
            // Added before the test for a blocker, so the blocking square counts as attacked.
            attacks |= SquareMask[make_square(f, r)];
            if (occ & SquareMask[make_square(f, r)])
                break;
        }
    }
    return attacks;
}

}  // namespace

// Every blocker subset of every square, with other squares filled at random:
// the stored multipliers (or PEXT) put no two different attack sets in one slot.
TEST(Bitboards, MagicLookupsMatchWalking) {
    Rng64 rng(42);
    for (Square s = 0; s < 64; ++s)
        for (bool rook : {true, false}) {
            const Bitboard mask = (rook ? RookMagics : BishopMagics)[s].mask;
            Bitboard subset = 0;
            do {
                // Random pieces outside the mask must not change the result, because the lookup is
                // meant to ignore them.
                const Bitboard occ = subset | (rng.sparse() & ~mask);
                ASSERT_EQ(rook ? rook_attacks(s, occ) : bishop_attacks(s, occ), walked_attacks(s, occ, rook))
                    << s << (rook ? " rook " : " bishop ") << occ;
                // Steps to the next subset of the mask, relying on unsigned wrap-around. With mask
                // 101 in binary the values run 000, 001, 100, 101 and back to 000, which ends the
                // loop. A do loop is needed because the empty set is both the first subset and the
                // end mark.
                subset = (subset - mask) & mask;
            } while (subset);
        }
}

TEST(PieceSquare, TableEntries) {
    EXPECT_EQ(board::psq[WhitePawn][sq("e4")], score_pack(166, 195));
    // Black's entry is white's with the sign changed and the rank mirrored, so e5 answers to e4.
    EXPECT_EQ(board::psq[BlackPawn][sq("e5")], score_pack(-166, -195));
    // Piece tables are the same on both wings, while pawns have different values on the a and h
    // files.
    EXPECT_EQ(board::psq[WhiteKnight][sq("a1")], board::psq[WhiteKnight][sq("h1")]);
    EXPECT_NE(board::psq[WhitePawn][sq("a2")], board::psq[WhitePawn][sq("h2")]);
    Game g(StartFen);
    EXPECT_EQ(g.pos.psq_score(), 0);
}

TEST(Keys, CheckValues) {
    // a1 and b1 hold the first two numbers that seed 1070372 yields, so the order in which the
    // keys are drawn is part of what is checked here.
    EXPECT_EQ(PieceSquareKey[WhitePawn][sq("a1")], 0x083610FB1CD7C6A5ULL);
    EXPECT_EQ(PieceSquareKey[WhitePawn][sq("b1")], 0xA37F944BE9DFC323ULL);
    EXPECT_EQ(EnPassantKey[0], 0x7D56D658294A9988ULL);
    EXPECT_EQ(CastlingKey[0], 0x67E85E44A0C80F99ULL);
    EXPECT_EQ(SideKey, 0xA0F520A4C9FA5BCCULL);
    EXPECT_EQ(NoPawnsKey, 0xA3626919C9115B2AULL);
    int stored = 0;
    // One entry for each pair of squares a piece can move between on an empty board, pawns left
    // out. Knight 168, bishop 280, rook 448, queen 728 and king 210 make 1834, and two colours
    // make 3668.
    for (Move m : CycleMoves)
        stored += m != NoMove;
    EXPECT_EQ(stored, 3668);

    Game start(StartFen);
    EXPECT_EQ(start.pos.key(), 0x8F8F01D4562F59FBULL);
    EXPECT_EQ(start.pos.pawn_key(), 0x916BB95C438C0BA9ULL);
    EXPECT_EQ(start.pos.material_key(), 0x1E868803D55F83EFULL);
    start.play({"e2e4"});
    // No black pawn can take on e3, so the double push sets no en passant square. The FEN below
    // that names e3 anyway must reach the same key, or equal positions would hash differently.
    EXPECT_EQ(start.pos.key(), 0xB46022469E3DD31BULL);
    EXPECT_EQ(start.pos.ep_square(), NoSquare);

    Game with_ep("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    EXPECT_EQ(with_ep.pos.key(), 0xB46022469E3DD31BULL);
    EXPECT_EQ(with_ep.pos.to_fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");

    Game empty("8/8/8/8/8/8/8/8 w - - 0 1");
    // With no pieces, White to move and no rights, the key is just CastlingKey[0]. Setup accepts a
    // board without kings.
    EXPECT_EQ(empty.pos.key(), 0x67E85E44A0C80F99ULL);
    EXPECT_EQ(empty.pos.pawn_key(), NoPawnsKey);

    // An en passant square that a pawn can use enters the key and the FEN.
    Game ep("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
    EXPECT_EQ(ep.pos.ep_square(), sq("e3"));
    EXPECT_EQ(ep.pos.to_fen(), "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
}

TEST(Fen, CountersAndCastlingFields) {
    Game no_counters("4k3/8/8/8/8/8/8/4K3 w - -");
    EXPECT_EQ(no_counters.pos.halfmove_clock(), 0);
    EXPECT_EQ(no_counters.pos.to_fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    // Plies count from 0 at White's first move: 2 * (move - 1), plus 1 for Black. Move 40 with
    // White to move gives 78.
    EXPECT_EQ(Game("4k3/8/8/8/8/8/8/4K3 b - - 0 1").pos.game_ply(), 1);
    EXPECT_EQ(Game("4k3/8/8/8/8/8/8/4K3 w - - 5 40").pos.game_ply(), 78);

    Game start(StartFen);
    EXPECT_EQ(start.pos.castling_rights(), AnyCastling);
    EXPECT_EQ(start.pos.castling_rook(WhiteKingSide), sq("h1"));
    EXPECT_EQ(start.pos.castling_rook(WhiteQueenSide), sq("a1"));
    EXPECT_EQ(start.pos.castling_rook(BlackKingSide), sq("h8"));
    EXPECT_EQ(start.pos.castling_rook(BlackQueenSide), sq("a8"));
    EXPECT_EQ(start.pos.to_fen(), StartFen);

    const char* fen960 = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
    Game g960(fen960, true);
    EXPECT_EQ(g960.pos.castling_rook(WhiteKingSide), sq("h1"));
    // The queen-side rook is the one on the king's a-file side, here f1 next to the king on g1, so
    // the side of the right does not depend on the rook being near the corner.
    EXPECT_EQ(g960.pos.castling_rook(WhiteQueenSide), sq("f1"));
    EXPECT_EQ(g960.pos.to_fen(), fen960);
    // Read as standard chess, rights with the king off e1/e8 or the rook off
    // its corner are dropped; standard rights written as rook files stay.
    const struct {
        const char* fen;
        const char* rights;
        const char* dropped;
    } standard[] = {
        {fen960, "-", "HFhf"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "KQkq", ""},
        {"r3k1r1/8/8/8/8/8/8/1R2K2R w KQkq - 0 1", "Kq", "Bg"},
        {"r3k2r/8/8/8/8/8/8/RR2K3 w Q - 0 1", "Q", ""},
        {"4k3/8/8/8/8/8/8/R6K w K - 0 1", "-", "A"},
    };
    for (const auto& c : standard) {
        Game g(c.fen, false);
        std::string fen = g.pos.to_fen();
        // Finds the second space, after which the castling field starts, and compares one
        // character more than the expected text. The closing space stops a longer field such as
        // "KQ" from passing as "K".
        EXPECT_EQ(fen.substr(fen.find(' ', fen.find(' ') + 1) + 1).substr(0, std::string(c.rights).size() + 1),
                  std::string(c.rights) + " ")
            << c.fen;
        EXPECT_EQ(castling_dropped_in_standard(c.fen), c.dropped) << c.fen;
        // Loading the written FEN must give the same key, so a dropped right may not linger in the
        // hash.
        EXPECT_EQ(Game(fen, false).pos.key(), g.pos.key()) << c.fen;
    }
}

TEST(Fen, BoardPrintout) {
    Game g("4k3/8/8/8/8/8/8/4K2r w - - 0 1");
    std::string text = g.pos.board_printout();
    EXPECT_EQ(text.substr(0, 36), "\n +---+---+---+---+---+---+---+---+\n");
    EXPECT_NE(text.find(" |   |   |   |   | k |   |   |   | 8\n"), std::string::npos);
    EXPECT_NE(text.find("   a   b   c   d   e   f   g   h\n\nFen: 4k3/8/8/8/8/8/8/4K2r w - - 0 1\nKey: "),
              std::string::npos);
    // The last 14 characters are the line break, "Checkers:", a space, the square and a trailing
    // space.
    EXPECT_EQ(text.substr(text.size() - 14), "\nCheckers: h1 ");
    // The start position's key from the Keys test, printed as hexadecimal in capitals.
    EXPECT_NE(Game(StartFen).pos.board_printout().find("\nKey: 8F8F01D4562F59FB\n"), std::string::npos);
}

TEST(Fen, PlayabilityAndMalformedText) {
    struct Case {
        const char* fen;
        bool playable;
    };
    const Case cases[] = {
        {StartFen, true},
        {"4k3/8/8/8/8/8/8/8 w - - 0 1", false},                                // no white king
        {"4k3/8/8/8/8/8/8/K3K3 w - - 0 1", false},                             // two white kings
        {"4k3/8/8/8/8/8/QQQQQQQQ/QQQQQQQK w - - 0 1", false},                  // too many pieces
        {"4k2P/8/8/8/8/8/8/4K3 w - - 0 1", false},                             // pawn on the last rank
        {"4k3/8/8/8/8/8/8/p3K3 w - - 0 1", false},                             // pawn on the first rank
        {"4k3/8/8/8/8/8/8/4K2R b - - 0 1", true},                              // side to move in check is fine
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", true},                              // no check at all
        {"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", false},                             // side not to move in check
        {"rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},  // runs off the board
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", false},                              // castling without rook
        {"4k3/8/8/8/8/8/8/4K1R1 w A - 0 1", false},                            // file letter without rook
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", true},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(fen_is_playable(c.fen, false, &reason), c.playable) << c.fen << ": " << reason;
        if (!c.playable) {
            // A refusal must come with its reason.
            EXPECT_FALSE(reason.empty());
        }
    }

    // Setup never writes outside the tables, whatever the text; playable
    // results can be searched.
    const std::string alphabet = "pnbrqkPNBRQK12345678/ -wbKQkqAHah0369e";
    Rng64 rng(7);
    const std::string seeds[] = {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                 "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1"};
    int playable = 0;
    // The remainder by 3 picks the kind of text: 1 gives pure noise, 0 edits anywhere in a real
    // FEN, 2 edits from the first space on.
    for (int trial = 0; trial < 4500; ++trial) {
        std::string text;
        if (trial % 3 == 1) {
            // Lengths run from 0 to 89, so empty text can occur.
            int length = int(rng.next() % 90);
            for (int i = 0; i < length; ++i)
                text += alphabet[rng.next() % alphabet.size()];
        } else {
            // A few random edits of a real FEN, every third time only in the
            // fields after the board.
            text = seeds[rng.next() % 3];
            const size_t from = trial % 3 == 2 ? text.find(' ') : 0;
            // One to three edits. The size check keeps the divisor below above zero when erasing
            // has used up the editable part.
            for (int edits = 1 + int(rng.next() % 3); edits > 0 && text.size() > from; --edits) {
                size_t at = from + rng.next() % (text.size() - from);
                char ch = alphabet[rng.next() % alphabet.size()];
                switch (rng.next() % 3) {
                case 0: text[at] = ch; break;
                case 1: text.insert(text.begin() + long(at), ch); break;
                default: text.erase(at, 1); break;
                }
            }
        }
        // Built before asking whether the text is playable, so setup also runs on the texts that
        // are refused.
        Game g(text);
        if (fen_is_playable(text, false, nullptr)) {
            ++playable;
            ScoredMove moves[MaxMoves];
            // generate_moves returns the end of the moves it wrote, so the difference is their
            // number.
            EXPECT_LE(generate_moves<LegalGen>(g.pos, moves) - moves, MaxMoves);
            // Two plies of perft make and take back moves from the accepted position, so a bad
            // setup has a chance to show.
            perft_count(g.pos, 2);
        }
    }
    // Makes sure enough of the random texts were accepted for the move generation above to have
    // been exercised.
    EXPECT_GT(playable, 100);
}

// Text that is no FEN is refused with its reason; every valid form still
// loads, Chess960 castling fields and missing trailing fields included.
TEST(Fen, FieldsAreChecked) {
    struct Bad {
        const char* fen;
        const char* reason;
    };
    // The reasons are compared word for word. A ninth rank with squares counts as a wrong number
    // of ranks, while a slash at the end opens an empty rank and is reported as a rank without 8
    // squares. The square e4 exists, yet it is refused because it is not on the third or sixth
    // rank.
    const Bad bad[] = {
        {"k8/8/8/8/8/8/8/K7 w - - 0 1", "a rank does not have 8 squares"},  // nine squares
        {"k6/8/8/8/8/8/8/K7 w - - 0 1", "a rank does not have 8 squares"},  // seven squares
        {"k7/8/8/8/8/8/K7 w - - 0 1", "the board does not have 8 ranks"},
        {"k7/8/8/8/8/8/8/8/K7 w - - 0 1", "the board does not have 8 ranks"},
        {"k7/8/8/8/8/8/8/K7/ w - - 0 1", "a rank does not have 8 squares"},
        {"k7/8/8/8/8/8/8/K6x w - - 0 1", "the board holds a character that is no piece, digit or '/'"},
        {"k7/8/8/8/8/8/8/K09 w - - 0 1", "the board holds a character that is no piece, digit or '/'"},
        {"", "the board is missing"},
        {"   ", "the board is missing"},
        {"k7/8/8/8/8/8/8/K7", "the side to move is missing"},
        {"k7/8/8/8/8/8/8/K7 x - - 0 1", "the side to move is neither w nor b"},
        {"k7/8/8/8/8/8/8/K7 W - - 0 1", "the side to move is neither w nor b"},
        {"k7/8/8/8/8/8/8/K7 w KX - 0 1", "the castling field is neither - nor castling letters"},
        {"k7/8/8/8/8/8/8/K7 w -K - 0 1", "the castling field is neither - nor castling letters"},
        {"k7/8/8/8/8/8/8/K7 w KQkqK - 0 1", "the castling field is neither - nor castling letters"},
        {"k7/8/8/8/8/8/8/K7 w - z9 0 1", "the en passant field is neither - nor a square on the third or sixth rank"},
        {"k7/8/8/8/8/8/8/K7 w - e4 0 1", "the en passant field is neither - nor a square on the third or sixth rank"},
        {"k7/8/8/8/8/8/8/K7 w - e 0 1", "the en passant field is neither - nor a square on the third or sixth rank"},
        {"k7/8/8/8/8/8/8/K7 w - - -5 1", "the halfmove clock is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - x 1", "the halfmove clock is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - 100001 1", "the halfmove clock is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - +5 1", "the halfmove clock is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - 0 -1", "the fullmove number is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - 0 99999999999", "the fullmove number is not a number from 0 to 100000"},
        {"k7/8/8/8/8/8/8/K7 w - - 0 1 x", "text follows the move counters"},
    };
    for (const Bad& b : bad) {
        std::string reason;
        EXPECT_FALSE(fen_is_playable(b.fen, false, &reason)) << b.fen;
        EXPECT_EQ(reason, b.reason) << b.fen;
    }

    struct Good {
        const char* fen;
        bool chess960;
        const char* written;  // to_fen afterwards
    };
    // Missing fields take defaults: no castling rights, no en passant square, clock 0 and move 1.
    // A move number of 0 is written back as 1. In Chess960 the letters KQkq are resolved to rooks
    // and written back as their files, so KQkq with rooks on g and e becomes GEge.
    const Good good[] = {
        {StartFen, false, StartFen},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", false, StartFen},  // no counters
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 7", false,
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 7 1"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b", false,
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 b - - 100000 100000", false, "4k3/8/8/8/8/8/8/4K3 b - - 100000 100000"},
        {"rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3", false,
         "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3"},
        {"4k3/8/8/8/8/8/8/4K3 w - e6 0 1", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},  // kept only when possible
        // Chess960: Shredder letters, outer-rook letters and the inner rook by file.
        {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", true,
         "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1"},
        {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w KQkq - 0 1", true,
         "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1"},
        {"rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1", true, "rk2r3/8/8/8/8/8/8/RK2R3 w EAea - 0 1"},
    };
    for (const Good& g : good) {
        std::string reason;
        EXPECT_TRUE(fen_is_playable(g.fen, g.chess960, &reason)) << g.fen << ": " << reason;
        // The record must outlive the use of `pos`, which keeps a pointer to it.
        PositionState record;
        Position pos;
        pos.set_from_fen(g.fen, g.chess960, &record, nullptr);
        EXPECT_EQ(pos.to_fen(), g.written) << g.fen;
    }
}

// Every field that make/unmake touches, compared after each retraction.
TEST(MakeUnmake, RandomGamesRestoreEverything) {
    struct Snapshot {
        Piece board[64];
        Bitboard types[PieceTypeSlots], colors[2];
        int counts[PieceSlots];
        Score psq;
        // Compared as a pointer: after a retraction the position must be back on the very record
        // it used before.
        PositionState* state;
        Key key;
        int ply;
        Color side;
        std::vector<Square> lists[PieceSlots];
    };
    auto take = [](const Position& pos) {
        Snapshot s;
        std::copy(std::begin(pos.board), std::end(pos.board), s.board);
        std::copy(std::begin(pos.type_sets), std::end(pos.type_sets), s.types);
        std::copy(std::begin(pos.color_sets), std::end(pos.color_sets), s.colors);
        std::copy(std::begin(pos.piece_count), std::end(pos.piece_count), s.counts);
        s.psq = pos.psq_score();
        s.state = pos.state;
        s.key = pos.key();
        s.ply = pos.game_ply();
        s.side = pos.side_to_move();
        for (Piece pc = 0; pc < PieceSlots; ++pc) {
            s.lists[pc].assign(pos.squares(pc), pos.squares(pc) + pos.count(pc));
            // Sorted because only the set of squares is compared; a list may come back in another
            // order after a capture is undone.
            std::sort(s.lists[pc].begin(), s.lists[pc].end());
        }
        return s;
    };
    auto same = [](const Snapshot& a, const Snapshot& b) {
        return std::equal(a.board, a.board + 64, b.board) && std::equal(a.types, a.types + 8, b.types) &&
               a.colors[0] == b.colors[0] && a.colors[1] == b.colors[1] &&
               std::equal(a.counts, a.counts + 16, b.counts) && a.psq == b.psq && a.state == b.state &&
               a.key == b.key && a.ply == b.ply && a.side == b.side && std::equal(a.lists, a.lists + 16, b.lists);
    };

    // The start position, a crowded middlegame with both sides able to castle, and a sparse rook
    // endgame with pawns still on their first squares.
    const char* starts[] = {StartFen, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"};
    Rng64 rng(2024);
    for (const char* fen : starts)
        for (int game = 0; game < 30; ++game) {
            // One record for the setup and one for each of at most 200 plies. The full size is
            // fixed now because growth would move the records that `pos` points to.
            std::vector<PositionState> records(201);
            Position pos;
            pos.set_from_fen(fen, false, &records[0], nullptr);
            std::vector<Snapshot> before;
            std::vector<Move> played;
            for (int ply = 1; ply <= 200; ++ply) {
                LegalMoveList legal(pos);
                // Mate or stalemate ends the game early; the moves played so far are still taken
                // back below.
                if (legal.size() == 0)
                    break;
                before.push_back(take(pos));
                Move m = legal.moves[rng.next() % legal.size()].move;
                // About one ply in ten passes the turn instead, so null and normal moves are mixed
                // in one history. It is not done in check, where passing would leave the king to
                // be captured.
                if (!pos.in_check() && rng.next() % 10 == 0)
                    m = NullMove;
                if (m == NullMove) {
                    pos.apply_null_move(records[ply]);
                    EXPECT_EQ(pos.null_distance(), 0);
                } else {
                    pos.apply_move(m, records[ply]);
                }
                played.push_back(m);
            }
            // Moves are taken back last first, since each retraction relies on the state that its
            // own move produced. `played` and `before` stay the same length, so the last snapshot
            // is the position before the last move.
            while (!played.empty()) {
                Move m = played.back();
                played.pop_back();
                if (m == NullMove)
                    pos.retract_null_move();
                else
                    pos.retract_move(m);
                ASSERT_TRUE(same(take(pos), before.back())) << fen << " game " << game;
                before.pop_back();
            }
        }
}

TEST(MakeUnmake, NullMove) {
    Game g("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
    Key key = g.pos.key();
    PositionState st;
    g.pos.apply_null_move(st);
    EXPECT_EQ(g.pos.ep_square(), NoSquare);
    // Passing toggles the side and removes the en passant file from the key. The board and
    // castling parts stay as they were.
    EXPECT_EQ(g.pos.key(), key ^ SideKey ^ EnPassantKey[file_of(sq("e3"))]);
    EXPECT_EQ(g.pos.side_to_move(), White);
    // No piece moved, so the change list kept for the network must be empty, not left over from an
    // earlier move.
    EXPECT_EQ(g.pos.state->changed_pieces.count, 0);
    g.pos.retract_null_move();
    EXPECT_EQ(g.pos.key(), key);
}

TEST(Repetition, DistancesAndUpcomingCycles) {
    Game g(StartFen);
    // Black's knight can now return to g8, which would repeat the start position four plies after
    // it arose.
    g.play({"g1f3", "g8f6", "f3g1"});
    EXPECT_TRUE(g.pos.upcoming_repetition(4));   // Ng8 repeats after the root
    EXPECT_FALSE(g.pos.upcoming_repetition(1));  // before the root only a third occurrence counts
    g.play({"f6g8"});
    // The same position stood four plies ago.
    EXPECT_EQ(g.pos.repeat_distance(), 4);
    // The argument is the number of plies since the root. At 5 the earlier occurrence lies after
    // the root and one repeat is enough for a draw; at 4 it is the root itself, which does not
    // count.
    EXPECT_TRUE(g.pos.draw_by_rule(5));
    EXPECT_FALSE(g.pos.draw_by_rule(4));
    g.play({"g1f3", "g8f6", "f3g1"});
    EXPECT_TRUE(g.pos.upcoming_repetition(1));
    EXPECT_TRUE(g.pos.repeated_since_reset());
    g.play({"f6g8"});
    // The negative sign marks a position that had already been repeated, and this is a draw even
    // one ply from the root.
    EXPECT_EQ(g.pos.repeat_distance(), -4);
    EXPECT_TRUE(g.pos.draw_by_rule(1));

    // A null move cuts the chain: no repetition is found across it.
    Game n(StartFen);
    n.play({"g1f3", "g8f6"});
    PositionState st;
    n.pos.apply_null_move(st);
    EXPECT_FALSE(n.pos.upcoming_repetition(10));
    n.pos.retract_null_move();

    // A blocked return path is no cycle.
    Game b("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    b.play({"a1a3", "e8d8", "a3a1", "d8e8"});
    EXPECT_EQ(b.pos.repeat_distance(), 4);
}

TEST(Queries, DrawByFiftyMoves) {
    // The clock counts plies, so 100 is fifty moves by each side. Mate on the board takes
    // precedence over the draw; with the h-pawn gone the king can go to h7 and the draw stands.
    EXPECT_FALSE(Game("R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80").pos.draw_by_rule(1));  // mated
    EXPECT_TRUE(Game("R5k1/5pp1/8/8/8/8/8/6K1 b - - 100 80").pos.draw_by_rule(1));   // in check, can move
    EXPECT_FALSE(Game("4k3/8/8/8/8/8/8/4K3 w - - 99 80").pos.draw_by_rule(1));
}

TEST(Queries, ExchangeAtLeast) {
    struct Case {
        const char* fen;
        const char* move;
        Value threshold;
        bool expected;
    };
    // The limits are inclusive. Pawn takes knight and is retaken: the gain is a knight less a
    // pawn, 655, so 655 passes and 656 fails. Rook takes a guarded pawn: the result is a pawn less
    // a rook, -1150, so -1150 passes and -1149 fails.
    const Case cases[] = {
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true},
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 655, true},
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 656, false},
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 0, false},
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", -1150, true},
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", -1149, false},
        // The knight is pinned by the queen: it cannot recapture the rook...
        {"4k3/4n3/8/3p4/4Q3/8/8/3RK3 w - - 0 1", "d1d5", 0, true},
        // ...but once the pinning queen itself captures, it can.
        {"4k3/4n3/8/3p4/4Q3/8/8/3RK3 w - - 0 1", "e4d5", 0, false},
        // X-ray: the rook behind the rook joins in.
        {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 0, true},
        // Promotions, en passant and castling only compare with zero.
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 0, true},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1, false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 1, false},
    };
    for (const Case& c : cases) {
        Game g(c.fen);
        Move m = find_move(g.pos, c.move);
        // Stops at a move that is not legal in its position, so a mistyped row is not taken for a
        // wrong exchange result.
        ASSERT_NE(m, NoMove) << c.fen << " " << c.move;
        EXPECT_EQ(g.pos.exchange_at_least(m, c.threshold), c.expected) << c.fen << " " << c.move << " " << c.threshold;
    }
}

TEST(Queries, PseudoLegalityOfTableMoves) {
    Game start(StartFen);
    const Position& p = start.pos;
    EXPECT_TRUE(p.is_pseudo_legal(make_move(sq("e2"), sq("e4"))));
    // Bits 12 and 13 hold the promotion piece and must be zero on a normal move, or two encodings
    // would stand for the same move.
    EXPECT_FALSE(p.is_pseudo_legal(make_move(sq("e2"), sq("e4")) | (3 << 12)));  // promotion bits on a normal move
    EXPECT_FALSE(p.is_pseudo_legal(make_move(sq("e7"), sq("e5"))));              // not our piece
    EXPECT_FALSE(p.is_pseudo_legal(make_move(sq("b1"), sq("d2"))));              // own piece on the target
    EXPECT_FALSE(p.is_pseudo_legal(make_move(sq("f1"), sq("c4"))));              // blocked slider
    // The start position has the right to castle, but the bishop and knight still stand between
    // king and rook.
    EXPECT_FALSE(p.is_pseudo_legal(make_special(CastlingMove, sq("e1"), sq("h1"))));

    Game blocked("4k3/8/8/8/8/4p3/4P3/4K3 w - - 0 1");
    EXPECT_FALSE(blocked.pos.is_pseudo_legal(make_move(sq("e2"), sq("e3"))));  // push onto a piece
    // A double push is accepted from the pawn's first rank alone, even when both squares ahead are
    // empty.
    Game third("4k3/8/8/8/8/4P3/8/4K3 w - - 0 1");
    EXPECT_FALSE(third.pos.is_pseudo_legal(make_move(sq("e3"), sq("e5"))));  // double push from rank 3
    EXPECT_TRUE(third.pos.is_pseudo_legal(make_move(sq("e3"), sq("e4"))));

    // With the rook on e8 giving check, a move must answer the check to count as pseudo-legal
    // here. The king leaves the e-file or the bishop blocks on e3.
    Game check("4r1k1/8/8/8/8/8/3B4/4K3 w - - 0 1");
    EXPECT_FALSE(check.pos.is_pseudo_legal(make_move(sq("e1"), sq("e2"))));  // back along the checking line
    EXPECT_TRUE(check.pos.is_pseudo_legal(make_move(sq("e1"), sq("f2"))));
    EXPECT_TRUE(check.pos.is_pseudo_legal(make_move(sq("d2"), sq("e3"))));   // block
    EXPECT_FALSE(check.pos.is_pseudo_legal(make_move(sq("d2"), sq("c3"))));  // ignores the check
}

TEST(Queries, GivesCheckSpecialMoves) {
    Game castle("5k2/8/8/8/8/8/8/4K2R w K - 0 1");
    Move oo = make_special(CastlingMove, sq("e1"), sq("h1"));
    ASSERT_TRUE(LegalMoveList(castle.pos).contains(oo));
    // The rook lands on f1 and looks up the open file at f8. The check comes from the rook's new
    // square, which the encoded move does not name.
    EXPECT_TRUE(castle.pos.move_gives_check(oo));
    Game no_check("6k1/8/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_FALSE(no_check.pos.move_gives_check(oo));

    // The capture takes both pawns off the fifth rank at once, which opens the line from the rook
    // on a5 to the king on h5. Looking at the moving pawn alone would miss this check.
    Game ep("8/8/8/R2Pp2k/8/8/8/4K3 w - e6 0 1");
    Move m = make_special(EnPassantMove, sq("d5"), sq("e6"));
    ASSERT_TRUE(LegalMoveList(ep.pos).contains(m));
    EXPECT_TRUE(ep.pos.move_gives_check(m));

    Game promo("7k/4P3/8/8/8/8/8/4K3 w - - 0 1");
    // The queen on e8 reaches h8 along the last rank, while a knight there does not. The check
    // depends on the promoted piece, not on the pawn.
    EXPECT_TRUE(promo.pos.move_gives_check(find_move(promo.pos, "e7e8q")));
    EXPECT_FALSE(promo.pos.move_gives_check(find_move(promo.pos, "e7e8n")));
}

TEST(Queries, PredictedKeyOfPlainMoves) {
    Game g("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    for (const char* text : {"e5f7", "f3f5", "a1b1", "d5e6"}) {
        Move m = find_move(g.pos, text);
        ASSERT_NE(m, NoMove);
        Key predicted = g.pos.predicted_key(m);
        PositionState st;
        // Must be read before the move, which may change the rights.
        Key castling_before = CastlingKey[g.pos.castling_rights()];
        g.pos.apply_move(m, st);
        // predicted_key leaves out changes of castling rights, so the test adds them by XOR. For
        // "a1b1" the queen-side right goes and the two keys differ; where the rights stay, they
        // cancel to zero.
        EXPECT_EQ(predicted ^ castling_before ^ CastlingKey[g.pos.castling_rights()], g.pos.key()) << text;
        g.pos.retract_move(m);
    }
}

TEST(Queries, KingZoneTrapped) {
    // The king can still step to f8 or h8. In the next position its own pawns and the knight on e7
    // leave it no square. Being boxed in by its own pieces is not enough, as the start position
    // shows.
    EXPECT_FALSE(Game("6k1/5ppp/8/8/8/8/8/R5K1 b - - 0 1").pos.king_zone_trapped());
    EXPECT_TRUE(Game("7k/4N1pp/8/8/8/8/8/6K1 b - - 0 1").pos.king_zone_trapped());
    EXPECT_FALSE(Game(StartFen).pos.king_zone_trapped());
}

TEST(Queries, FlipSides) {
    Game g(StartFen);
    g.play({"e2e4"});
    g.pos.flip_sides();
    // The board is mirrored top to bottom and the colours and the side to move are swapped:
    // white's pawn on e4 becomes black's on e5 and White is to move.
    EXPECT_EQ(g.pos.to_fen(), "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // Flipping sets the position up anew, so the moves played before it can no longer be taken
    // back.
    EXPECT_EQ(g.pos.state->prior, nullptr);

    const char* fens[] = {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                          "4k3/8/8/8/3pP3/8/8/4K3 b - e3 3 40", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 7 12"};
    for (const char* fen : fens) {
        Game f(fen);
        // The mirrored position must offer the same number of legal moves, which includes castling
        // and en passant.
        int moves = LegalMoveList(f.pos).size();
        f.pos.flip_sides();
        EXPECT_EQ(LegalMoveList(f.pos).size(), moves) << fen;
        // The score is seen from White's side, so swapping the colours changes its sign.
        EXPECT_EQ(score_mg(f.pos.psq_score()), -score_mg(Game(fen).pos.psq_score())) << fen;
        // Two flips must give back the text exactly, with its counters and en passant square.
        f.pos.flip_sides();
        EXPECT_EQ(f.pos.to_fen(), fen);
    }
}

TEST(Setup, EndgameCodes) {
    PositionState st;
    Position pos;
    // The second K starts the weaker side's pieces. The colour argument says which side gets the
    // first group.
    pos.set_from_code("KBNK", White, &st);
    EXPECT_EQ(pos.count(WhiteBishop), 1);
    EXPECT_EQ(pos.count(WhiteKnight), 1);
    EXPECT_EQ(pos.count(BlackKing), 1);
    // The pieces stand elsewhere on purpose: the material key depends on the piece counts and not
    // on the squares.
    Game same("4k3/8/8/8/8/8/8/1NB1K3 w - - 0 1");
    EXPECT_EQ(pos.material_key(), same.pos.material_key());
    Key white_strong = pos.material_key();
    // A "v" between the two sides is accepted as well. The used position and record are set up
    // again, so nothing of the earlier pieces may remain.
    pos.set_from_code("KRvK", Black, &st);
    EXPECT_EQ(pos.count(BlackRook), 1);
    EXPECT_EQ(pos.count(WhiteKing), 1);
    EXPECT_NE(pos.material_key(), white_strong);
    EXPECT_EQ(pos.owner(), nullptr);
}

// The flag belongs to the position: setup keeps it, and only with it does a
// capture record the captured piece for the network.
TEST(MakeUnmake, RecordChangesIsKeptBySetupAndGatesTheChangeList) {
    PositionState records[2];
    Position pos;
    EXPECT_TRUE(pos.record_changes);
    const Move capture = make_move(sq("e4"), sq("d5"));
    for (bool on : {false, true}) {
        // Set before the setup, because the test is whether set_from_fen leaves the flag alone.
        pos.record_changes = on;
        pos.set_from_fen("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", false, &records[0], nullptr);
        EXPECT_EQ(pos.record_changes, on);
        pos.apply_move(capture, records[1]);
        const PieceChangeList& dp = pos.state->changed_pieces;
        // The moving pawn is recorded either way; the captured one is added when the flag is on,
        // which makes two entries.
        EXPECT_EQ(dp.count, on ? 2 : 1);
        if (on) {
            EXPECT_EQ(dp.piece[0], WhitePawn);
            EXPECT_EQ(dp.from[0], sq("e4"));
            EXPECT_EQ(dp.to[0], sq("d5"));
            EXPECT_EQ(dp.piece[1], BlackPawn);
            EXPECT_EQ(dp.from[1], sq("d5"));
            // NoSquare as the destination tells that the piece left the board.
            EXPECT_EQ(dp.to[1], NoSquare);
        }
        // Goes back to records[0], so that the next round can set up and play with the same two
        // records.
        pos.retract_move(capture);
    }
}

TEST(MakeUnmake, OwnerCountsMovesNotNullMoves) {
    PositionOwner owner;
    // One record each for the setup, the move and the null move.
    PositionState records[3];
    Position pos;
    pos.set_from_fen(StartFen, false, &records[0], &owner);
    pos.apply_move(make_move(sq("e2"), sq("e4")), records[1]);
    pos.apply_null_move(records[2]);
    // One move and one null move were made, and only the former is counted.
    EXPECT_EQ(owner.nodes_count.load(), 1u);
    pos.retract_null_move();
    pos.retract_move(make_move(sq("e2"), sq("e4")));
    // Taking a move back does not lower the count: it tells how many moves were made, not how deep
    // the position is.
    EXPECT_EQ(owner.nodes_count.load(), 1u);
    EXPECT_EQ(pos.owner(), &owner);
}
