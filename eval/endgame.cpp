// Specialised endgame rules: value and scale-factor endgames, the registry by material key and the generic rules.
#include "eval/endgame.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "eval/bitbase.h"

namespace orvane::eval {

using board::Distance;
using board::Position;
using board::PositionState;

namespace {

// Bit 0 is a1, so the low byte 0x55 marks a1, c1, e1 and g1, and the next rank starts on b2. The
// complement gives the light squares.
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

// Rules for one exact material balance, keyed by the position's material key. Each code is entered
// twice, once per strong colour, and the maps own the rule objects.
std::unordered_map<Key, std::unique_ptr<EndgameBase<Value>>> ValueRules;
std::unordered_map<Key, std::unique_ptr<EndgameBase<ScaleFactor>>> ScaleRules;

// Rules that cover a range of pawn or piece counts, so no single material key can stand for them.
// They are indexed by the strong colour and stay null until init_endgames() has run.
std::unique_ptr<EndgameBase<Value>> LoneKing[2];
std::unique_ptr<EndgameBase<ScaleFactor>> BishopPawnsVsKing[2];
std::unique_ptr<EndgameBase<ScaleFactor>> QueenVsRookPawns[2];
std::unique_ptr<EndgameBase<ScaleFactor>> PawnsVsKing[2];
std::unique_ptr<EndgameBase<ScaleFactor>> PawnVsPawn[2];

int distance(Square a, Square b) { return Distance[a][b]; }
int file_distance(Square a, Square b) { return std::abs(file_of(a) - file_of(b)); }
int rank_distance(Square a, Square b) { return std::abs(rank_of(a) - rank_of(b)); }
bool opposite_colors(Square a, Square b) {
    return bool(DarkSquares & board::square_bb(a)) != bool(DarkSquares & board::square_bb(b));
}
// Steps from a file or rank index to the nearer border: 0 for 0 and 7, 3 for 3 and 4.
int edge_distance(int i) { return std::min(i, 7 - i); }

// Squares ahead of s on its own file, for colour c.
Bitboard forward_file(Color c, Square s) { return board::pawn_span(c, s) & board::file_bb(file_of(s)); }

// 140 when the kings touch, 20 less per step apart.
int push_close(Square a, Square b) { return 140 - 20 * distance(a, b); }

// Reads the first entry of the piece list, so the material must guarantee at least one such piece.
Square first_square(const Position& pos, Color c, PieceType pt) { return pos.squares(make_piece(c, pt))[0]; }

// Mirrors a square so that the strong side is White with its pawn on files A..D.
Square normalize(const Position& pos, Color strong, Square s) {
    // The strong pawn alone decides the file mirror, so each square of a position has to go
    // through here with the same strong side to keep the geometry intact. For a black strong pawn
    // on g4, 30 ^ 7 gives b4 and then ^ 56 gives b5. A single mirror swaps square colours, which
    // is why rules that compare colours work on the raw squares.
    if (file_of(first_square(pos, strong, Pawn)) >= 4)
        s ^= 7;
    return strong == White ? s : s ^ 56;
}

// True when no enemy pawn stands in the span ahead of s. The square itself is not checked for a
// pawn.
bool pawn_passed(const Position& pos, Color c, Square s) {
    return !(pos.pieces(opponent(c), Pawn) & board::pawn_span(c, s));
}

// The result type follows from the enumerator's place: codes below FirstScaleCode go to the value
// map, the rest to the scale map. A new code on the wrong side of that mark would select the wrong
// base type.
template <EndgameCode E, typename T = std::conditional_t<(E < FirstScaleCode), Value, ScaleFactor>>
void add_rule(const char* code) {
    // A throwaway position is set up for each strong colour only to read its material key, so the
    // registered keys are computed the same way as those of positions in play.
    for (Color c : {White, Black}) {
        PositionState st;
        Position pos;
        pos.set_from_code(code, c, &st);
        // Assignment through operator[] replaces an earlier rule with the same key, so the last
        // registration would win.
        if constexpr (std::is_same_v<T, Value>)
            ValueRules[pos.material_key()] = std::make_unique<Endgame<E>>(c);
        else
            ScaleRules[pos.material_key()] = std::make_unique<Endgame<E>>(c);
    }
}

}  // namespace

// Grows from the centre to the corners: a corner gives 90, while e4, with both edge distances 3,
// gives 90 - 31 - 31 = 28. Each half is truncated separately.
int push_to_edge(Square s) {
    int fd = edge_distance(file_of(s)), rd = edge_distance(rank_of(s));
    return 90 - (7 * fd * fd) / 2 - (7 * rd * rd) / 2;
}

// Mate with enough material against a lone king: drive it to the edge and
// bring the own king close.
template <>
Value Endgame<KXK>::evaluate(const Position& pos) const {
    // A stalemated king would otherwise score as a large win. The move list is generated only when
    // the weak side is to move.
    if (pos.side_to_move() == weak_side && board::LegalMoveList(pos).size() == 0)
        return DrawValue;

    const Square strong_king = pos.king_square(strong_side), weak_king = pos.king_square(weak_side);
    // Material dominates, and the two push terms order positions of equal material. A king in the
    // corner with the other king two steps away adds 90 + 100, one on e4 with the king five steps
    // away only 28 + 40.
    Value result = PawnValueEg * pos.count(make_piece(strong_side, Pawn)) + pos.non_pawn_material(strong_side) +
                   push_to_edge(weak_king) + push_close(strong_king, weak_king);

    // The win bonus needs material that can force mate: a queen or rook, bishop and knight, or
    // bishops on both square colours. Two bishops of one colour or knights alone do not get it.
    // The cap keeps the sum below the tablebase-win range, so a heuristic score cannot be mistaken
    // for a proven result.
    const Bitboard bishops = pos.pieces(strong_side, Bishop);
    if (pos.pieces(strong_side, Queen, Rook) || (bishops && pos.pieces(strong_side, Knight)) ||
        ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
        result = std::min(result + KnownWinValue, TablebaseWinInMaxPly - 1);

    // The score is built from the strong side's view and negated when the weak side is to move.
    // The other value rules end the same way, except where they return a draw.
    return strong_side == pos.side_to_move() ? result : -result;
}

// Bishop and knight: drive the king to a corner of the bishop's colour.
template <>
Value Endgame<KBNK>::evaluate(const Position& pos) const {
    const Square strong_king = pos.king_square(strong_side), weak_king = pos.king_square(weak_side);
    const Square strong_bishop = first_square(pos, strong_side, Bishop);
    // With a light-squared bishop the target corners are a8 and h1: mirror the king.
    const Square k = opposite_colors(strong_bishop, SqA1) ? weak_king ^ 7 : weak_king;

    // The last term counts steps away from the a8-h1 diagonal: a1 and h8 give 7 * 420 = 2940, the
    // diagonal itself 0. At 420 a step it outweighs the 20 a step for bringing the kings together,
    // so reaching the right corner comes first.
    Value result =
        KnownWinValue + 3520 + push_close(strong_king, weak_king) + 420 * std::abs(7 - rank_of(k) - file_of(k));
    return strong_side == pos.side_to_move() ? result : -result;
}

// The bitbase decides between win and draw exactly; the score only has to steer a won position
// forward.
template <>
Value Endgame<KPK>::evaluate(const Position& pos) const {
    // The probe is asked with the strong side as White and its pawn on files A to D, so all three
    // squares take the same mirror.
    const Square strong_king = normalize(pos, strong_side, pos.king_square(strong_side));
    const Square strong_pawn = normalize(pos, strong_side, first_square(pos, strong_side, Pawn));
    const Square weak_king = normalize(pos, strong_side, pos.king_square(weak_side));
    // After the mirror the strong side is White whatever its real colour, so the side to move must
    // be translated too.
    const Color us = strong_side == pos.side_to_move() ? White : Black;

    if (!probe_kpk(strong_king, strong_pawn, weak_king, us))
        return DrawValue;
    // One point per rank is enough to make the search prefer advancing the pawn among won
    // positions.
    Value result = KnownWinValue + PawnValueEg + rank_of(strong_pawn);
    return strong_side == pos.side_to_move() ? result : -result;
}

// Rook against pawn: a win when the rook stops the pawn in time, else a
// value that grows with the defending king's distance from the pawn.
template <>
Value Endgame<KRKP>::evaluate(const Position& pos) const {
    // Seen from the strong side the enemy pawn runs down the board, hence the queening square on
    // rank 1 and the steps South below.
    const Square strong_king = relative_square(strong_side, pos.king_square(strong_side));
    const Square weak_king = relative_square(strong_side, pos.king_square(weak_side));
    const Square strong_rook = relative_square(strong_side, first_square(pos, strong_side, Rook));
    const Square weak_pawn = relative_square(strong_side, first_square(pos, weak_side, Pawn));
    const Square queening = make_square(file_of(weak_pawn), Rank1);
    // Exactly one of the two tempo values is 1; each shifts a distance limit by one move for the
    // side that is to play.
    const int tempo = pos.side_to_move() == weak_side;
    const int strong_tempo = pos.side_to_move() == strong_side;
    Value result;

    // The cases run from clearest to vaguest. First, the strong king stands in the pawn's path, or
    // the weak king is too far from both pawn and rook: nearly a full rook. Next, a pawn escorted
    // by its king with the strong king far off is close to a draw: at distance 5 it gives 80 - 40
    // = 40. Otherwise the race counts: king distances 4 and 1 to the square ahead of the pawn,
    // with three steps to queen, give 200 - 8 * (4 - 1 - 3) = 200; with one step left, 184.
    if (forward_file(White, strong_king) & board::square_bb(weak_pawn))
        result = RookValueEg - distance(strong_king, weak_pawn);
    else if (distance(weak_king, weak_pawn) >= 3 + tempo && distance(weak_king, strong_rook) >= 3)
        result = RookValueEg - distance(strong_king, weak_pawn);
    else if (rank_of(weak_king) <= Rank3 && distance(weak_king, weak_pawn) == 1 && rank_of(strong_king) >= Rank4 &&
             distance(strong_king, weak_pawn) > 2 + strong_tempo)
        result = 80 - 8 * distance(strong_king, weak_pawn);
    else
        result = 200 - 8 * (distance(strong_king, weak_pawn + South) - distance(weak_king, weak_pawn + South) -
                            distance(weak_pawn, queening));

    return strong_side == pos.side_to_move() ? result : -result;
}

// No material is counted: the result stays between 28 and 90, close to a draw, and only asks for
// the weak king at the edge.
template <>
Value Endgame<KRKB>::evaluate(const Position& pos) const {
    Value result = push_to_edge(pos.king_square(weak_side));
    return strong_side == pos.side_to_move() ? result : -result;
}

template <>
Value Endgame<KRKN>::evaluate(const Position& pos) const {
    const Square weak_king = pos.king_square(weak_side);
    const Square weak_knight = first_square(pos, weak_side, Knight);
    // A knight beside its king adds nothing; at distance 4 it adds 60, because a knight cut off
    // from its king is easier to win.
    Value result = push_to_edge(weak_king) + 20 * distance(weak_king, weak_knight) - 20;
    return strong_side == pos.side_to_move() ? result : -result;
}

// Queen against pawn: a win unless a bishop or rook pawn on its seventh rank
// is supported by its king.
template <>
Value Endgame<KQKP>::evaluate(const Position& pos) const {
    const Square strong_king = pos.king_square(strong_side), weak_king = pos.king_square(weak_side);
    const Square weak_pawn = first_square(pos, weak_side, Pawn);
    Value result = push_close(strong_king, weak_king);
    const File f = file_of(weak_pawn);
    const bool drawish_file = f == 0 || f == 2 || f == 5 || f == 7;
    // All three drawing conditions must hold together. If one fails, the material difference is
    // added; otherwise only the small king-closeness term remains.
    if (relative_rank_of(weak_side, weak_pawn) != Rank7 || distance(weak_king, weak_pawn) != 1 || !drawish_file)
        result += QueenValueEg - PawnValueEg;
    return strong_side == pos.side_to_move() ? result : -result;
}

// A win in general but a slow one, so the score is the bare material difference plus the two push
// terms and no known-win bonus.
template <>
Value Endgame<KQKR>::evaluate(const Position& pos) const {
    const Square strong_king = pos.king_square(strong_side), weak_king = pos.king_square(weak_side);
    Value result = QueenValueEg - RookValueEg + push_to_edge(weak_king) + push_close(strong_king, weak_king);
    return strong_side == pos.side_to_move() ? result : -result;
}

// Two knights cannot force mate against a bare king, so the position is not examined.
template <>
Value Endgame<KNNK>::evaluate(const Position&) const {
    return DrawValue;
}

template <>
Value Endgame<KNNKP>::evaluate(const Position& pos) const {
    // The edge term counts double. Ranks count from 0, so a pawn on its seventh rank costs 60 and
    // one on its second 10: the further it has run, the less time is left to mate.
    Value result = PawnValueEg + 2 * push_to_edge(pos.king_square(weak_side)) -
                   10 * relative_rank_of(weak_side, first_square(pos, weak_side, Pawn));
    return strong_side == pos.side_to_move() ? result : -result;
}

// Bishop and pawns: a rook pawn with the wrong bishop, or a blocked knight
// pawn in front of the defending king, is a draw.
template <>
ScaleFactor Endgame<KBPsK>::evaluate(const Position& pos) const {
    const Bitboard strong_pawns = pos.pieces(strong_side, Pawn);
    const Bitboard all_pawns = pos.type_pieces(Pawn);
    const Square strong_bishop = first_square(pos, strong_side, Bishop);
    const Square weak_king = pos.king_square(weak_side);
    const Square strong_king = pos.king_square(strong_side);

    // True when the strong pawns all stand on the a-file or all on the h-file. At least one pawn
    // must exist, since lsb() takes its file from the set.
    if (!(strong_pawns & ~board::FileABB) || !(strong_pawns & ~board::FileHBB)) {
        Square queening = relative_square(strong_side, make_square(file_of(board::lsb(strong_pawns)), Rank8));
        // The bishop can never attack the corner, so a king on it or next to it cannot be driven
        // away.
        if (opposite_colors(queening, strong_bishop) && distance(queening, weak_king) <= 1)
            return ScaleFactorDraw;
    }

    // With each pawn of both sides on one knight file, the weak side may hold by blockade or
    // stalemate.
    if ((!(all_pawns & ~board::FileBBB) || !(all_pawns & ~board::FileGBB)) && pos.non_pawn_material(weak_side) == 0 &&
        pos.count(make_piece(weak_side, Pawn)) >= 1) {
        const Bitboard weak_pawns = pos.pieces(weak_side, Pawn);
        // All pawns share a file here, so the highest square for Black, or the lowest for White,
        // is the weak pawn nearest its own home rank.
        const Square weak_pawn = strong_side == White ? board::msb(weak_pawns) : board::lsb(weak_pawns);
        // The weak pawn is still at home and blocked by a strong pawn directly in front of it, and
        // the bishop cannot attack it or there is no second strong pawn. For example, a black pawn
        // on b7, a white pawn on b6 and a dark-squared bishop.
        if (relative_rank_of(strong_side, weak_pawn) == Rank7 &&
            (strong_pawns & board::square_bb(weak_pawn + pawn_push(weak_side))) &&
            (opposite_colors(strong_bishop, weak_pawn) || !board::more_than_one(strong_pawns))) {
            int strong_king_dist = distance(weak_pawn, strong_king);
            int weak_king_dist = distance(weak_pawn, weak_king);
            // The defending king must be on its last two ranks and reach the pawn no later than
            // the strong king.
            if (relative_rank_of(strong_side, weak_king) >= Rank7 && weak_king_dist <= 2 &&
                weak_king_dist <= strong_king_dist)
                return ScaleFactorDraw;
        }
    }
    return ScaleFactorNone;
}

// Queen against rook and pawns: the rook on the third rank, defended by a
// pawn next to the king, holds a fortress.
template <>
ScaleFactor Endgame<KQKRPs>::evaluate(const Position& pos) const {
    const Square weak_king = pos.king_square(weak_side);
    const Square strong_king = pos.king_square(strong_side);
    const Square weak_rook = first_square(pos, weak_side, Rook);
    // The strong king has to be cut off beyond the rook's rank. Pawn attacks of the strong colour
    // taken from the rook's square are exactly the squares from which a weak pawn defends the
    // rook; one of these must also touch the weak king.
    if (relative_rank_of(weak_side, weak_king) <= Rank2 && relative_rank_of(weak_side, strong_king) >= Rank4 &&
        relative_rank_of(weak_side, weak_rook) == Rank3 &&
        (pos.pieces(weak_side, Pawn) & board::StepAttacks[King][weak_king] &
         board::PawnAttackTable[strong_side][weak_rook]))
        return ScaleFactorDraw;
    return ScaleFactorNone;
}

// Rook and pawn against rook: the known drawing defences and the winning
// patterns with the rook behind the pawn.
template <>
ScaleFactor Endgame<KRPKR>::evaluate(const Position& pos) const {
    const Square strong_king = normalize(pos, strong_side, pos.king_square(strong_side));
    const Square strong_rook = normalize(pos, strong_side, first_square(pos, strong_side, Rook));
    const Square strong_pawn = normalize(pos, strong_side, first_square(pos, strong_side, Pawn));
    const Square weak_king = normalize(pos, strong_side, pos.king_square(weak_side));
    const Square weak_rook = normalize(pos, strong_side, first_square(pos, weak_side, Rook));

    const File pawn_file = file_of(strong_pawn);
    const Rank pawn_rank = rank_of(strong_pawn);
    const Square queening = make_square(pawn_file, Rank8);
    const int tempo = pos.side_to_move() == strong_side;

    // Third-rank defence: the king sits before the pawn and the rook bars the sixth rank. The
    // limit 39 is h5, so the strong king has not crossed the fifth rank.
    if (pawn_rank <= Rank5 && distance(weak_king, queening) <= 1 && strong_king <= 39 &&
        (rank_of(weak_rook) == Rank6 || (pawn_rank <= Rank3 && rank_of(strong_rook) != Rank6)))
        return ScaleFactorDraw;

    // Once the pawn is on the sixth rank, the defender checks from behind, or from the side with
    // at least three files between. A strong king already on the sixth with the move fails the
    // test, since it could step up to the seventh.
    if (pawn_rank == Rank6 && distance(weak_king, queening) <= 1 && rank_of(strong_king) + tempo <= Rank6 &&
        (rank_of(weak_rook) == Rank1 || (!tempo && file_distance(weak_rook, strong_pawn) >= 3)))
        return ScaleFactorDraw;

    // With the king on the queening square and the rook ready to check from the first rank, the
    // defender holds if it moves first or the strong king is not beside its pawn.
    if (pawn_rank >= Rank6 && weak_king == queening && rank_of(weak_rook) == Rank1 &&
        (!tempo || distance(strong_king, strong_pawn) >= 2))
        return ScaleFactorDraw;

    constexpr Square SqA7 = 48, SqG7 = 54, SqH7 = 55;
    // The strong rook is stuck in front of its own pawn. On g7 or h7 the weak king avoids the
    // skewer along the seventh rank, and its rook holds the pawn from behind.
    if (strong_pawn == SqA7 && strong_rook == SqA8 && (weak_king == SqH7 || weak_king == SqG7) &&
        file_of(weak_rook) == FileA &&
        (rank_of(weak_rook) <= Rank3 || file_of(strong_king) >= 3 || rank_of(strong_king) <= Rank5))
        return ScaleFactorDraw;

    // The king blocks the pawn, and even after its move the strong king is not next to the pawn or
    // the enemy rook.
    if (pawn_rank <= Rank5 && weak_king == strong_pawn + North && distance(strong_king, strong_pawn) - tempo >= 2 &&
        distance(strong_king, weak_rook) - tempo >= 2)
        return ScaleFactorDraw;

    // On the pawn's file but not on the queening square, the rook must be behind a pawn on the
    // seventh. The strong king must win the race by a margin: with the weak king 4 away it may be
    // 2 away if it has the move, else 1. The scale drops by 2 for each step of the strong king.
    if (pawn_rank == Rank7 && pawn_file != FileA && file_of(strong_rook) == pawn_file && strong_rook != queening &&
        distance(strong_king, queening) < distance(weak_king, queening) - 2 + tempo &&
        distance(strong_king, queening) < distance(weak_king, strong_rook) + tempo)
        return ScaleFactor(ScaleFactorMax - 2 * distance(strong_king, queening));

    // The same idea for a pawn further back, so the strong king must also win the race to the
    // square ahead of the pawn, and the weak king must not reach the rook in time. A pawn three
    // steps from queening with its king two steps from that square gives the maximum less 24 + 4.
    if (pawn_file != FileA && file_of(strong_rook) == pawn_file && strong_rook < strong_pawn &&
        distance(strong_king, queening) < distance(weak_king, queening) - 2 + tempo &&
        distance(strong_king, strong_pawn + North) < distance(weak_king, strong_pawn + North) - 2 + tempo &&
        (distance(weak_king, strong_rook) + tempo >= 3 ||
         (distance(strong_king, queening) < distance(weak_king, strong_rook) + tempo &&
          distance(strong_king, strong_pawn + North) < distance(weak_king, strong_pawn) + tempo)))
        return ScaleFactor(ScaleFactorMax - 8 * distance(strong_pawn, queening) - 2 * distance(strong_king, queening));

    // A greater square index means the weak king is on a higher rank, or further right on the same
    // one. On the pawn's file it nearly holds the draw; one file aside, the scale falls from 18 at
    // king distance 3 to 10 at distance 7.
    if (pawn_rank <= Rank4 && weak_king > strong_pawn) {
        if (file_of(weak_king) == file_of(strong_pawn))
            return ScaleFactor(10);
        if (file_distance(weak_king, strong_pawn) == 1 && distance(strong_king, weak_king) > 2)
            return ScaleFactor(24 - 2 * distance(strong_king, weak_king));
    }
    return ScaleFactorNone;
}

// Rook and rook pawn against bishop: fortresses with the bishop controlling
// the pawn's path.
template <>
ScaleFactor Endgame<KRPKB>::evaluate(const Position& pos) const {
    if (!(pos.type_pieces(Pawn) & (board::FileABB | board::FileHBB)))
        return ScaleFactorNone;

    const Square weak_king = pos.king_square(weak_side);
    const Square weak_bishop = first_square(pos, weak_side, Bishop);
    const Square strong_king = pos.king_square(strong_side);
    const Square strong_pawn = first_square(pos, strong_side, Pawn);
    const Rank pawn_rank = relative_rank_of(strong_side, strong_pawn);
    const Direction push = pawn_push(strong_side);

    if (pawn_rank == Rank5 && !opposite_colors(weak_bishop, strong_pawn)) {
        // Three pushes from the fifth rank reach the queening square. A king within two steps of
        // it nearly holds, except in the corner itself with the strong king two squares in front
        // of it on the same file.
        int d = distance(strong_pawn + 3 * push, weak_king);
        if (d <= 2 && !(d == 0 && weak_king == strong_king + 2 * push))
            return ScaleFactor(24);
        return ScaleFactor(48);
    }
    // The bishop must bear on the square ahead of the pawn from at least two files away. This
    // lookup takes no occupancy, so pieces in between are ignored.
    if (pawn_rank == Rank6 && distance(strong_pawn + 2 * push, weak_king) <= 1 &&
        (board::StepAttacks[Bishop][weak_bishop] & board::square_bb(strong_pawn + push)) &&
        file_distance(weak_bishop, strong_pawn) >= 2)
        return ScaleFactor(8);
    return ScaleFactorNone;
}

// Two pawns against one with rooks: drawish when the defending king stands
// in front of both pawns and neither is passed.
template <>
ScaleFactor Endgame<KRPPKRP>::evaluate(const Position& pos) const {
    const Bitboard strong_pawns = pos.pieces(strong_side, Pawn);
    const Square pawn1 = board::lsb(strong_pawns), pawn2 = board::msb(strong_pawns);
    const Square weak_king = pos.king_square(weak_side);

    if (pawn_passed(pos, strong_side, pawn1) || pawn_passed(pos, strong_side, pawn2))
        return ScaleFactorNone;

    const Rank pawn_rank = std::max(relative_rank_of(strong_side, pawn1), relative_rank_of(strong_side, pawn2));
    // The king must be ahead of the more advanced pawn and within one file of both. Ranks count
    // from 0, so a leading pawn on the fourth rank gives 7 * 3 = 21 and one on the sixth 35.
    if (file_distance(weak_king, pawn1) <= 1 && file_distance(weak_king, pawn2) <= 1 &&
        relative_rank_of(strong_side, weak_king) > pawn_rank)
        return ScaleFactor(7 * pawn_rank);
    return ScaleFactorNone;
}

// Rook pawns only, all in front of the defending king: a draw.
template <>
ScaleFactor Endgame<KPsK>::evaluate(const Position& pos) const {
    const Square weak_king = pos.king_square(weak_side);
    const Bitboard strong_pawns = pos.pieces(strong_side, Pawn);
    // Both tests ask for an empty remainder: no pawn off the a- and h-files, and none outside the
    // span ahead of the weak king.
    if (!(strong_pawns & ~(board::FileABB | board::FileHBB)) &&
        !(strong_pawns & ~board::pawn_span(weak_side, weak_king)))
        return ScaleFactorDraw;
    return ScaleFactorNone;
}

// The defence rests on square colours: what the strong bishop cannot attack, it cannot clear.
template <>
ScaleFactor Endgame<KBPKB>::evaluate(const Position& pos) const {
    const Square strong_pawn = first_square(pos, strong_side, Pawn);
    const Square strong_bishop = first_square(pos, strong_side, Bishop);
    const Square weak_bishop = first_square(pos, weak_side, Bishop);
    const Square weak_king = pos.king_square(weak_side);

    // A king in the pawn's path holds if the bishop cannot attack its square. Up to the sixth rank
    // it counts as a draw even on the bishop's colour.
    if ((forward_file(strong_side, strong_pawn) & board::square_bb(weak_king)) &&
        (opposite_colors(weak_king, strong_bishop) || relative_rank_of(strong_side, weak_king) <= Rank6))
        return ScaleFactorDraw;
    if (opposite_colors(strong_bishop, weak_bishop))
        return ScaleFactorDraw;
    return ScaleFactorNone;
}

// Two pawns against opposite-coloured bishops: a draw when the defender
// firmly holds a square in front of the pawns.
template <>
ScaleFactor Endgame<KBPPKB>::evaluate(const Position& pos) const {
    const Square strong_bishop = first_square(pos, strong_side, Bishop);
    const Square weak_bishop = first_square(pos, weak_side, Bishop);
    if (!opposite_colors(strong_bishop, weak_bishop))
        return ScaleFactorNone;

    const Square weak_king = pos.king_square(weak_side);
    const Square pawn1 = pos.squares(make_piece(strong_side, Pawn))[0];
    const Square pawn2 = pos.squares(make_piece(strong_side, Pawn))[1];
    Square block1, block2;
    // block1 lies directly ahead of the more advanced pawn, block2 beside that pawn on the other
    // pawn's file. With white pawns on d5 and c4 they are d6 and c5. On adjacent files both have
    // the same colour, so a king out of the strong bishop's reach on one leaves the other to its
    // own bishop.
    if (relative_rank_of(strong_side, pawn1) > relative_rank_of(strong_side, pawn2)) {
        block1 = pawn1 + pawn_push(strong_side);
        block2 = make_square(file_of(pawn2), rank_of(pawn1));
    } else {
        block1 = pawn2 + pawn_push(strong_side);
        block2 = make_square(file_of(pawn1), rank_of(pawn2));
    }

    // Doubled pawns need only the king in front. On adjacent files the king takes one blocking
    // square and the bishop must stand on or attack the other; if the king holds block1 and the
    // pawns are two or more ranks apart, the bishop is not needed. Pawns further apart get no
    // verdict, as one king cannot stop both.
    switch (file_distance(pawn1, pawn2)) {
    case 0:
        if (file_of(weak_king) == file_of(block1) &&
            relative_rank_of(strong_side, weak_king) >= relative_rank_of(strong_side, block1) &&
            opposite_colors(weak_king, strong_bishop))
            return ScaleFactorDraw;
        return ScaleFactorNone;
    case 1:
        if (weak_king == block1 && opposite_colors(weak_king, strong_bishop) &&
            (weak_bishop == block2 || (board::bishop_attacks(block2, pos.pieces()) & pos.pieces(weak_side, Bishop)) ||
             rank_distance(pawn1, pawn2) >= 2))
            return ScaleFactorDraw;
        if (weak_king == block2 && opposite_colors(weak_king, strong_bishop) &&
            (weak_bishop == block1 || (board::bishop_attacks(block1, pos.pieces()) & pos.pieces(weak_side, Bishop))))
            return ScaleFactorDraw;
        return ScaleFactorNone;
    default: return ScaleFactorNone;
    }
}

template <>
ScaleFactor Endgame<KBPKN>::evaluate(const Position& pos) const {
    const Square strong_pawn = first_square(pos, strong_side, Pawn);
    const Square strong_bishop = first_square(pos, strong_side, Bishop);
    const Square weak_king = pos.king_square(weak_side);
    // As with bishop against bishop, the king must stand ahead on the pawn's file, out of the
    // bishop's reach or no further back than the sixth rank.
    if (file_of(weak_king) == file_of(strong_pawn) &&
        relative_rank_of(strong_side, strong_pawn) < relative_rank_of(strong_side, weak_king) &&
        (opposite_colors(weak_king, strong_bishop) || relative_rank_of(strong_side, weak_king) <= Rank6))
        return ScaleFactorDraw;
    return ScaleFactorNone;
}

// One pawn each: if the strong side could not win even without the enemy
// pawn, it will not win with it.
template <>
ScaleFactor Endgame<KPKP>::evaluate(const Position& pos) const {
    const Square strong_king = normalize(pos, strong_side, pos.king_square(strong_side));
    const Square weak_king = normalize(pos, strong_side, pos.king_square(weak_side));
    const Square strong_pawn = normalize(pos, strong_side, first_square(pos, strong_side, Pawn));
    const Color us = strong_side == pos.side_to_move() ? White : Black;

    // The probe below leaves out the weak pawn, and a far-advanced pawn off the rook file has too
    // many winning chances to be called drawn on that basis.
    if (rank_of(strong_pawn) >= Rank5 && file_of(strong_pawn) != FileA)
        return ScaleFactorNone;
    return probe_kpk(strong_king, strong_pawn, weak_king, us) ? ScaleFactorNone : ScaleFactorDraw;
}

// Must run before the first lookup. Running it again destroys the old rules, so pointers handed
// out earlier become invalid and no other thread may be using them.
void init_endgames() {
    ValueRules.clear();
    ScaleRules.clear();
    add_rule<KPK>("KPK");
    add_rule<KNNK>("KNNK");
    add_rule<KBNK>("KBNK");
    add_rule<KRKP>("KRKP");
    add_rule<KRKB>("KRKB");
    add_rule<KRKN>("KRKN");
    add_rule<KQKP>("KQKP");
    add_rule<KQKR>("KQKR");
    add_rule<KNNKP>("KNNKP");
    add_rule<KRPKR>("KRPKR");
    add_rule<KRPKB>("KRPKB");
    add_rule<KBPKB>("KBPKB");
    add_rule<KBPKN>("KBPKN");
    add_rule<KBPPKB>("KBPPKB");
    add_rule<KRPPKRP>("KRPPKRP");
    for (Color c : {White, Black}) {
        LoneKing[c] = std::make_unique<Endgame<KXK>>(c);
        BishopPawnsVsKing[c] = std::make_unique<Endgame<KBPsK>>(c);
        QueenVsRookPawns[c] = std::make_unique<Endgame<KQKRPs>>(c);
        PawnsVsKing[c] = std::make_unique<Endgame<KPsK>>(c);
        PawnVsPawn[c] = std::make_unique<Endgame<KPKP>>(c);
    }
}

// Uses find(), so a miss returns null without inserting an entry, and lookups leave the map
// unchanged. The map keeps ownership of the rule.
const EndgameBase<Value>* value_endgame(Key material_key) {
    auto it = ValueRules.find(material_key);
    return it == ValueRules.end() ? nullptr : it->second.get();
}

const EndgameBase<ScaleFactor>* scale_endgame(Key material_key) {
    auto it = ScaleRules.find(material_key);
    return it == ScaleRules.end() ? nullptr : it->second.get();
}

// The caller checks that the material fits; these only pick the rule built for the strong colour.
const EndgameBase<Value>* lone_king(Color strong) { return LoneKing[strong].get(); }
const EndgameBase<ScaleFactor>* bishop_pawns_vs_king(Color strong) { return BishopPawnsVsKing[strong].get(); }
const EndgameBase<ScaleFactor>* queen_vs_rook_pawns(Color strong) { return QueenVsRookPawns[strong].get(); }
const EndgameBase<ScaleFactor>* pawns_vs_king(Color strong) { return PawnsVsKing[strong].get(); }
const EndgameBase<ScaleFactor>* pawn_vs_pawn(Color strong) { return PawnVsPawn[strong].get(); }

}  // namespace orvane::eval
