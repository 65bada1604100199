// Core value types of the engine: colours, pieces, squares, moves, values, scores, depths and bounds.
#pragma once

#include <cstdint>

// The core vocabulary lives in the top namespace so that every subsystem can
// use it unqualified.
namespace orvane {

using Key = uint64_t;
using Bitboard = uint64_t;

using Color = int;
// The values 0 and 1 take part in arithmetic: opponent flips them with xor, while make_piece,
// relative_square and relative_rank multiply by them, so they cannot be renumbered alone.
constexpr Color White = 0;
constexpr Color Black = 1;
constexpr int ColorCount = 2;

using PieceType = int;
constexpr PieceType NoPieceType = 0;
// Shares slot 0 with NoPieceType, so a table indexed by piece type can keep the union of all types
// there.
constexpr PieceType AllPieces = 0;
constexpr PieceType Pawn = 1;
constexpr PieceType Knight = 2;
constexpr PieceType Bishop = 3;
constexpr PieceType Rook = 4;
constexpr PieceType Queen = 5;
constexpr PieceType King = 6;
constexpr int PieceTypeSlots = 8;

using Piece = int;
constexpr Piece NoPiece = 0;
constexpr Piece WhitePawn = 1;
constexpr Piece WhiteKnight = 2;
constexpr Piece WhiteBishop = 3;
constexpr Piece WhiteRook = 4;
constexpr Piece WhiteQueen = 5;
constexpr Piece WhiteKing = 6;
// Black codes are the white ones plus 8: bit 3 holds the colour and the low three bits the type,
// which leaves a gap at 7 and 8.
constexpr Piece BlackPawn = 9;
constexpr Piece BlackKnight = 10;
constexpr Piece BlackBishop = 11;
constexpr Piece BlackRook = 12;
constexpr Piece BlackQueen = 13;
constexpr Piece BlackKing = 14;
constexpr int PieceSlots = 16;

// Text form of a piece, indexed by its code.
constexpr const char* PieceChars = " PNBRQK  pnbrqk";

using Square = int;
constexpr Square SqA1 = 0, SqB1 = 1, SqC1 = 2, SqD1 = 3, SqE1 = 4, SqF1 = 5, SqG1 = 6, SqH1 = 7;
constexpr Square SqA8 = 56, SqH8 = 63;
// One past H8, so is_ok rejects it. It serves as an end mark and must not index a 64-entry table.
constexpr Square NoSquare = 64;
constexpr int SquareCount = 64;

using File = int;
using Rank = int;
constexpr File FileA = 0, FileH = 7;
constexpr Rank Rank1 = 0, Rank2 = 1, Rank3 = 2, Rank4 = 3, Rank5 = 4, Rank6 = 5, Rank7 = 6, Rank8 = 7;

using Direction = int;
constexpr Direction North = 8;
constexpr Direction South = -8;
constexpr Direction East = 1;
constexpr Direction West = -1;
// Diagonals are sums of straight steps, here 8 + 1. Adding a direction does not check the board
// edge: H1 (7) plus East gives 8, which is A2.
constexpr Direction NorthEast = 9;
constexpr Direction NorthWest = 7;
constexpr Direction SouthEast = -7;
constexpr Direction SouthWest = -9;

using CastlingRights = int;
constexpr CastlingRights NoCastling = 0;
constexpr CastlingRights WhiteKingSide = 1;
constexpr CastlingRights WhiteQueenSide = 2;
constexpr CastlingRights BlackKingSide = 4;
constexpr CastlingRights BlackQueenSide = 8;
constexpr CastlingRights WhiteCastling = 3;
constexpr CastlingRights BlackCastling = 12;
constexpr CastlingRights KingSide = 5;
constexpr CastlingRights QueenSide = 10;
// The four rights are separate bits, so the combined masks are plain unions: 1 | 2 = 3 for White,
// 1 | 4 = 5 for the king side.
constexpr CastlingRights AnyCastling = 15;
constexpr int CastlingSlots = 16;

// 16-bit move word: destination bits 0-5, origin 6-11, promotion 12-13, kind 14-15.
using Move = int;
using MoveKind = int;
constexpr MoveKind NormalMove = 0;
constexpr MoveKind PromotionMove = 1 << 14;
constexpr MoveKind EnPassantMove = 2 << 14;
constexpr MoveKind CastlingMove = 3 << 14;
constexpr Move NoMove = 0;
// Origin and destination are both square 1 (1 * 64 + 1), so it fails is_valid_move as NoMove does,
// yet differs from it.
constexpr Move NullMove = 65;

constexpr int MaxMoves = 256;
constexpr int MaxPly = 246;

struct ScoredMove {
    Move move;
    int value;
};

using Value = int;
constexpr Value DrawValue = 0;
constexpr Value KnownWinValue = 10000;
constexpr Value MateValue = 32000;
constexpr Value InfiniteValue = 32001;
// Lies outside -InfiniteValue to InfiniteValue, so it cannot be confused with a real score, and it
// still fits in 16 signed bits.
constexpr Value NoValue = 32002;
// Equals 31754, the value of mate_in(MaxPly); a mate found at a smaller ply scores higher.
constexpr Value MateInMaxPly = MateValue - MaxPly;
constexpr Value TablebaseWinInMaxPly = MateValue - 2 * MaxPly;

constexpr Value PawnValueMg = 126, PawnValueEg = 208;
constexpr Value KnightValueMg = 781, KnightValueEg = 854;
constexpr Value BishopValueMg = 825, BishopValueEg = 915;
constexpr Value RookValueMg = 1276, RookValueEg = 1380;
constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

using Phase = int;
constexpr Phase MgPhase = 0;
constexpr Phase EgPhase = 1;

// Material values by [phase][piece]; zero for kings and the unused codes.
constexpr Value MaterialValue[2][PieceSlots] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0, 0, PawnValueMg, KnightValueMg,
     BishopValueMg, RookValueMg, QueenValueMg, 0, 0},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg, 0, 0, 0, PawnValueEg, KnightValueEg,
     BishopValueEg, RookValueEg, QueenValueEg, 0, 0}};

// Middlegame and endgame values packed in one integer: eg * 65536 + mg.
using Score = int;
constexpr Score ZeroScore = 0;

using Depth = int;
constexpr Depth QsCheckDepth = 0;
constexpr Depth QsNoCheckDepth = -1;
constexpr Depth QsRecaptureDepth = -5;
constexpr Depth NoDepth = -6;
// One below NoDepth, so subtracting it from the depths listed here gives a positive number: 1 for
// NoDepth, 7 for QsCheckDepth.
constexpr Depth DepthBias = -7;

using Bound = int;
constexpr Bound NoBound = 0;
constexpr Bound UpperBound = 1;
constexpr Bound LowerBound = 2;
// The union of the upper and lower bits, so a test with & for either bound also accepts an exact
// one.
constexpr Bound ExactBound = 3;

constexpr Color opponent(Color c) { return c ^ 1; }
constexpr Piece make_piece(Color c, PieceType pt) { return c * 8 + pt; }
constexpr PieceType type_of(Piece pc) { return pc & 7; }
constexpr Color color_of(Piece pc) { return pc >> 3; }
constexpr Piece swap_color(Piece pc) { return pc ^ 8; }

constexpr Square make_square(File f, Rank r) { return r * 8 + f; }
constexpr File file_of(Square s) { return s & 7; }
constexpr Rank rank_of(Square s) { return s >> 3; }
// Xor with 56 mirrors the rank and keeps the file: for Black, E1 (4) becomes 60, which is E8.
constexpr Square relative_square(Color c, Square s) { return s ^ (c * 56); }
constexpr Rank relative_rank(Color c, Rank r) { return r ^ (c * 7); }
constexpr Rank relative_rank_of(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr Direction pawn_push(Color c) { return c == White ? North : South; }
constexpr bool is_ok(Square s) { return s >= 0 && s < 64; }

constexpr CastlingRights king_side_right(Color c) { return KingSide & (c == White ? WhiteCastling : BlackCastling); }
constexpr CastlingRights queen_side_right(Color c) { return QueenSide & (c == White ? WhiteCastling : BlackCastling); }

constexpr Move make_move(Square from, Square to) { return from * 64 + to; }
// The promoted piece is stored as its distance from Knight, so Queen gives 3 << 12. For other
// kinds the argument is ignored and those bits stay zero.
constexpr Move make_special(MoveKind kind, Square from, Square to, PieceType promoted = Knight) {
    return kind + (kind == PromotionMove ? (promoted - Knight) << 12 : 0) + from * 64 + to;
}
constexpr Square move_from(Move m) { return (m >> 6) & 63; }
constexpr Square move_to(Move m) { return m & 63; }
constexpr MoveKind move_kind(Move m) { return m & (3 << 14); }
// Meaningful for promotions alone; a normal move has zero in these bits and would read as Knight.
constexpr PieceType promoted_type(Move m) { return ((m >> 12) & 3) + Knight; }
// Drops kind and promotion piece, so the four promotions on the same two squares share one value
// in 0..4095.
constexpr int from_to(Move m) { return m & 4095; }
constexpr bool is_valid_move(Move m) { return move_from(m) != move_to(m); }

constexpr Value mate_in(int ply) { return MateValue - ply; }
// Counting plies from the root makes a later loss score higher: -31998 at ply 2, -31990 at ply 10.
constexpr Value mated_in(int ply) { return ply - MateValue; }

// Shifting as unsigned avoids shifting a negative number. A negative mg borrows from the upper
// half: mg -5 and eg 10 pack to 655355.
constexpr Score score_pack(int mg, int eg) { return int(unsigned(eg) << 16) + mg; }
constexpr Value score_mg(Score s) { return int16_t(uint16_t(unsigned(s))); }
// Adding 0x8000 undoes the borrow left by a negative mg: 655355 + 32768 shifted down by 16 gives
// 10 again. Both halves must stay within 16 signed bits.
constexpr Value score_eg(Score s) { return int16_t(uint16_t(unsigned(s + 0x8000) >> 16)); }

}  // namespace orvane
