// Hand-written evaluation: material, pawns, piece activity, king safety, threats, passed pawns, space and scaling.
#include "eval/classical.h"

#include <algorithm>
#include <cstdlib>

#include "board/bitboard.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "search/worker_data.h"

namespace orvane::eval {

using board::more_than_one;
using board::popcount;
using board::Position;
using board::square_bb;

namespace {

// Files A to D. Inside this file this name and KingSide mean halves of the board and hide the
// castling masks of the same names in board/types.h.
constexpr Bitboard QueenSide = 0x0F0F0F0F0F0F0F0FULL;
constexpr Bitboard KingSide = 0xF0F0F0F0F0F0F0F0ULL;
constexpr Bitboard CenterFiles = 0x3C3C3C3C3C3C3C3CULL;
constexpr Bitboard EdgeFiles = 0xC3C3C3C3C3C3C3C3ULL;
constexpr Bitboard Center = 0x0000001818000000ULL;
// Bit 0 is set because A1 is a dark square; the complement gives the light ones.
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

// Indexed by the king's file: three files for a king on A or H, four otherwise, such as C to F for
// a king on D or E.
constexpr Bitboard KingFlank[8] = {
    0x0707070707070707ULL, 0x0F0F0F0F0F0F0F0FULL, 0x0F0F0F0F0F0F0F0FULL, 0x3C3C3C3C3C3C3C3CULL,
    0x3C3C3C3C3C3C3C3CULL, 0xF0F0F0F0F0F0F0F0ULL, 0xF0F0F0F0F0F0F0F0ULL, 0xE0E0E0E0E0E0E0E0ULL,
};

// Both thresholds are compared with the early score after adding non-pawn material / 64, so a
// fuller board needs a bigger lead to skip terms.
constexpr int LazyThreshold1 = 1400;
constexpr int LazyThreshold2 = 1300;
constexpr int SpaceThreshold = 12222;
constexpr Value Tempo = 28;

constexpr int KingAttackWeights[PieceTypeSlots] = {0, 0, 81, 52, 44, 10};

// Safe-check bonus by piece type, for one square and for two or more.
constexpr int SafeCheck[PieceTypeSlots][2] = {{}, {}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}};
// Replaces the single-square queen value when the queen has several safe check squares but just
// one is left after removing those shared with a rook.
constexpr int QueenCheckSecond = 948;

// Short form for the tables below.
constexpr Score S(int mg, int eg) { return score_pack(mg, eg); }

// Indexed by piece type, then by the number of reachable squares in the mobility area. The filled
// rows have 9, 14, 15 and 28 entries, for 0 squares up to the piece's maximum on an empty board.
constexpr Score MobilityBonus[PieceTypeSlots][28] = {
    {},
    {},
    {S(-62, -79), S(-53, -57), S(-12, -31), S(-3, -17), S(3, 7), S(12, 13), S(21, 16), S(28, 21), S(37, 26)},
    {S(-47, -59), S(-20, -25), S(14, -8), S(29, 12), S(39, 21), S(53, 40), S(53, 56), S(60, 58), S(62, 65), S(69, 72),
     S(78, 78), S(83, 87), S(91, 88), S(96, 98)},
    {S(-61, -82), S(-20, -17), S(2, 23), S(3, 40), S(4, 72), S(11, 100), S(22, 104), S(31, 120), S(39, 134), S(40, 138),
     S(41, 158), S(47, 163), S(59, 168), S(60, 169), S(64, 173)},
    {S(-29, -49), S(-16, -29), S(-8, -8),   S(-8, 17),   S(18, 39),   S(25, 54),   S(23, 59),
     S(37, 73),   S(41, 76),   S(54, 95),   S(65, 95),   S(68, 101),  S(69, 124),  S(70, 128),
     S(70, 132),  S(70, 133),  S(71, 136),  S(72, 140),  S(74, 147),  S(76, 149),  S(90, 153),
     S(104, 169), S(105, 171), S(106, 171), S(112, 178), S(114, 185), S(114, 187), S(119, 221)},
};

// Indexed by the type of the attacked piece, not of the attacker. The king entry is zero, and so
// is the slot without an initialiser.
constexpr Score ThreatByMinor[PieceTypeSlots] = {S(0, 0),    S(5, 32),   S(55, 41), S(77, 56),
                                                 S(89, 119), S(79, 162), S(0, 0)};
constexpr Score ThreatByRook[PieceTypeSlots] = {S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43), S(0, 0)};
// Indexed by rank as seen from the pawn's side; the first and last ranks hold no pawns and stay
// zero.
constexpr Score PassedRank[8] = {S(0, 0), S(9, 28), S(15, 31), S(17, 39), S(64, 70), S(171, 177), S(277, 260), S(0, 0)};

constexpr Score BadOutpost = S(-7, 36);
constexpr Score BishopOnKingRing = S(24, 0);
constexpr Score BishopOutpost = S(31, 23);
constexpr Score BishopPawns = S(3, 7);
constexpr Score BishopXRayPawns = S(4, 5);
constexpr Score CorneredBishop = S(50, 50);
constexpr Score FlankAttacks = S(8, 0);
constexpr Score Hanging = S(69, 36);
constexpr Score KnightOnQueen = S(16, 11);
constexpr Score KnightOutpost = S(56, 34);
constexpr Score KnightReachOutpost = S(31, 22);
constexpr Score KnightProtector = S(8, 9);
constexpr Score BishopProtector = S(6, 9);
constexpr Score LongDiagonalBishop = S(45, 0);
constexpr Score MinorBehindPawn = S(18, 3);
constexpr Score PassedFile = S(11, 8);
constexpr Score PawnlessFlank = S(17, 95);
constexpr Score QueenPinned = S(56, 15);
constexpr Score RestrictedPiece = S(7, 7);
constexpr Score RookOnKingRing = S(16, 0);
constexpr Score RookOpenFile = S(48, 27);
constexpr Score RookSemiOpenFile = S(19, 7);
constexpr Score ThreatByKing = S(24, 89);
constexpr Score ThreatByPawnPush = S(48, 39);
constexpr Score ThreatBySafePawn = S(173, 94);
constexpr Score TrappedRook = S(55, 13);
constexpr Score WeakQueenProtection = S(14, 0);
constexpr Score SliderOnQueen = S(60, 18);

// Moves squares one rank towards the enemy. Shifting by 8 cannot wrap to another file, and bits
// pushed past the last rank are lost.
template <Color C>
constexpr Bitboard shift_up(Bitboard b) {
    return C == White ? b << 8 : b >> 8;
}
template <Color C>
constexpr Bitboard shift_down(Bitboard b) {
    return C == White ? b >> 8 : b << 8;
}

// A square is in both diagonal shifts exactly when two pawns attack it: white pawns on C4 and E4
// give D5.
Bitboard pawn_double_attacks(Color c, Bitboard pawns) {
    return c == White ? board::shift<NorthWest>(pawns) & board::shift<NorthEast>(pawns)
                      : board::shift<SouthWest>(pawns) & board::shift<SouthEast>(pawns);
}

Bitboard forward_file(Color c, Square s) { return board::pawn_span(c, s) & board::file_bb(file_of(s)); }

// Zero on files A and H, rising to 3 on D and E.
int edge_distance(int i) { return std::min(i, 7 - i); }

int sign(int v) { return (v > 0) - (v < 0); }

// Tables for positions set up without an owner, made on first use.
threads::WorkerData& fallback_worker() {
    // Static, so the tables live on between calls; positions without an owner all share this one
    // object.
    static threads::WorkerData worker;
    return worker;
}

// One evaluation on the caller's stack. Trace records every term into a
// TermTable and ignores the shallow-node flag for the first lazy exit.
template <bool Trace>
struct ClassicalEvaluator {
    // The table pointer may be null when Trace is false, because the writes to it are compiled in
    // for Trace alone.
    ClassicalEvaluator(const Position& p, TermTable* t) : position(p), terms(t) {}

    // Runs the stages in a fixed order, since later ones read what earlier ones store: the records
    // come first, then initialize for both colours, then pieces, which completes the attack maps
    // and mobility that king_safety, threats, passed_pawns and space use.
    Value value();

  private:
    template <Color Us>
    void initialize();
    template <Color Us, PieceType Pt>
    Score pieces();
    template <Color Us>
    Score king_safety();
    template <Color Us>
    Score threats() const;
    template <Color Us>
    Score passed_pawns() const;
    template <Color Us>
    Score space() const;
    Value winnable(Score score) const;

    void record(int term, Score white, Score black) {
        if constexpr (Trace) {
            terms->scores[term][White] = white;
            terms->scores[term][Black] = black;
        }
    }

    const Position& position;
    // Set by value() before other methods run. The pawn record follows later, after the
    // specialised endgames have had their chance to return.
    MaterialRecord* material = nullptr;
    PawnRecord* pawns = nullptr;
    Bitboard mobility_area[2] = {};
    Score mobility[2] = {ZeroScore, ZeroScore};
    Bitboard attacked_by[2][PieceTypeSlots] = {};
    // Squares attacked at least twice by a side. It is kept up to date together with the AllPieces
    // slot of attacked_by, and threats and king safety compare the two.
    Bitboard attacked_twice[2] = {};
    // Indexed by the king's own colour, whereas the three attacker counters below are indexed by
    // the attacking colour.
    Bitboard king_ring[2] = {};
    int king_attackers_count[2] = {};
    int king_attackers_weight[2] = {};
    int king_attacks_count[2] = {};
    // Overwritten from the owner at the start of value(); 2 turns off the clock damping and
    // permits the first lazy exit.
    int style_code = 2;
    TermTable* terms;
};

template <bool Trace>
template <Color Us>
void ClassicalEvaluator<Trace>::initialize() {
    constexpr Color Them = opponent(Us);
    constexpr Bitboard LowRanks = Us == White ? board::Rank2BB | board::Rank3BB : board::Rank7BB | board::Rank6BB;
    const Position& pos = position;

    const Square ksq = pos.king_square(Us);
    const Bitboard double_pawn_attacks = pawn_double_attacks(Us, pos.pieces(Us, Pawn));
    // Shifting all pieces one rank back marks the squares with something directly in front, so
    // this selects blocked pawns and those on the side's own second and third ranks.
    const Bitboard blocked_or_low = pos.pieces(Us, Pawn) & (shift_down<Us>(pos.pieces()) | LowRanks);

    // Squares that count for mobility. Left out are the pawns selected above, the side's king and
    // queen, its king blockers, and squares attacked by enemy pawns.
    mobility_area[Us] = ~(blocked_or_low | pos.pieces(Us, King, Queen) | pos.king_blockers(Us) | attacks(*pawns, Them));

    attacked_by[Us][King] = board::StepAttacks[King][ksq];
    attacked_by[Us][Pawn] = attacks(*pawns, Us);
    attacked_by[Us][AllPieces] = attacked_by[Us][King] | attacked_by[Us][Pawn];
    // Starting value before the pieces are added: squares covered by two pawns, or by the king and
    // a pawn. pieces() extends it.
    attacked_twice[Us] = double_pawn_attacks | (attacked_by[Us][King] & attacked_by[Us][Pawn]);

    // Pulling the centre off the edge keeps the ring a full three by three block: a king on G1 or
    // H1 both use G2, giving F1 to H3.
    const Square centre = make_square(std::clamp(file_of(ksq), 1, 6), std::clamp(rank_of(ksq), Rank2, Rank7));
    king_ring[Us] = board::StepAttacks[King][centre] | square_bb(centre);

    // Pawn pressure is counted in attacked ring squares, while pieces() later adds one per piece.
    // The count must precede the trimming of the ring below.
    king_attackers_count[Them] = popcount(king_ring[Us] & board::pawn_attacks_set(Them, pos.pieces(Them, Pawn)));
    king_attackers_weight[Them] = king_attacks_count[Them] = 0;

    // Squares guarded by two of the king's own pawns no longer count as targets for enemy pieces.
    king_ring[Us] &= ~double_pawn_attacks;
}

template <bool Trace>
template <Color Us, PieceType Pt>
Score ClassicalEvaluator<Trace>::pieces() {
    constexpr Color Them = opponent(Us);
    constexpr Bitboard OutpostRanks = Us == White ? 0x0000FFFFFF000000ULL : 0x000000FFFFFF0000ULL;
    const Position& pos = position;

    Score score = ZeroScore;
    // The list ends with NoSquare, so a side without this piece skips the loop and scores zero.
    const Square* list = pos.squares(make_piece(Us, Pt));
    for (Square s; (s = *list) != NoSquare; ++list) {
        // Removing pieces from the occupancy lets sliders look through them: bishops through
        // queens of both colours, rooks also through rooks of their own side. Batteries thus count
        // as attacks on the squares beyond.
        Bitboard b = Pt == Bishop ? board::bishop_attacks(s, pos.pieces() ^ pos.type_pieces(Queen))
                     : Pt == Rook ? board::rook_attacks(s, pos.pieces() ^ pos.type_pieces(Queen) ^ pos.pieces(Us, Rook))
                                  : board::attacks_of(Pt, s, pos.pieces());

        // A piece shielding its king keeps only the attacks along the line through both, so the
        // maps and mobility ignore moves that would expose the king.
        if (pos.king_blockers(Us) & square_bb(s))
            b &= board::LineMask[pos.king_square(Us)][s];

        // Must run before the next line merges b into the union; otherwise each square of b would
        // count as attacked twice.
        attacked_twice[Us] |= attacked_by[Us][AllPieces] & b;
        attacked_by[Us][AllPieces] |= b;
        attacked_by[Us][Pt] |= b;

        // A knight and a queen both reaching the ring give a count of 2 and a weight of 91, on top
        // of any pawn squares; king_safety multiplies the two. The branches below give sliders a
        // smaller bonus when just their file or pawn-limited diagonal meets the ring.
        if (b & king_ring[Them]) {
            king_attackers_count[Us]++;
            king_attackers_weight[Us] += KingAttackWeights[Pt];
            king_attacks_count[Us] += popcount(b & attacked_by[Them][King]);
        } else if (Pt == Rook && (board::file_bb(file_of(s)) & king_ring[Them]))
            score += RookOnKingRing;
        else if (Pt == Bishop && style_code != 2 && (board::bishop_attacks(s, pos.type_pieces(Pawn)) & king_ring[Them]))
            score += BishopOnKingRing;

        const int mob = popcount(b & mobility_area[Us]);
        mobility[Us] += MobilityBonus[Pt][mob];

        if constexpr (Pt == Knight || Pt == Bishop) {
            // Outposts lie on the side's fourth to sixth ranks, are guarded by its own pawn or sit
            // right behind a pawn of either colour, and are outside the enemy pawns' attack span.
            const Bitboard outposts = OutpostRanks & (attacked_by[Us][Pawn] | shift_down<Us>(pos.type_pieces(Pawn))) &
                                      ~attack_span(*pawns, Them);
            const Bitboard targets = pos.pieces(Them) & ~pos.type_pieces(Pawn);

            // A knight on files A, B, G or H earns this lesser score if it attacks no enemy piece
            // other than pawns and at most one such piece stands on its half of the board. The
            // test must come before the normal outpost bonus.
            if (Pt == Knight && (outposts & square_bb(s) & EdgeFiles) && !(b & targets) &&
                !more_than_one(targets & ((square_bb(s) & QueenSide) ? QueenSide : KingSide)))
                score += BadOutpost;
            else if (outposts & square_bb(s))
                score += Pt == Knight ? KnightOutpost : BishopOutpost;
            else if (Pt == Knight && (b & outposts & ~pos.pieces(Us)))
                score += KnightReachOutpost;

            // The pawn directly in front may belong to either side, since type_pieces is not
            // limited by colour.
            if (shift_down<Us>(pos.type_pieces(Pawn)) & square_bb(s))
                score += MinorBehindPawn;

            // The penalty grows with the distance to the side's own king: a knight three steps
            // away loses 24 in the middlegame and 27 in the endgame.
            score -= (Pt == Knight ? KnightProtector : BishopProtector) * int(board::Distance[pos.king_square(Us)][s]);

            if constexpr (Pt == Bishop) {
                const Bitboard blocked = pos.pieces(Us, Pawn) & shift_down<Us>(pos.pieces());
                const Bitboard same_colour = (DarkSquares & square_bb(s)) ? DarkSquares : ~DarkSquares;
                // With four own pawns on the bishop's colour, two blocked pawns on files C to F
                // and no pawn guarding the bishop, the factor is 4 * (1 + 2) = 12, a penalty of 36
                // and 84.
                score -= BishopPawns * popcount(pos.pieces(Us, Pawn) & same_colour) *
                         (!(attacked_by[Us][Pawn] & square_bb(s)) + popcount(blocked & CenterFiles));

                // StepAttacks takes no occupancy, so enemy pawns count even with other pieces in
                // between.
                score -= BishopXRayPawns * popcount(board::StepAttacks[Bishop][s] & pos.pieces(Them, Pawn));

                // Needs two of D4, E4, D5 and E5 in view, with only pawns blocking the way.
                if (more_than_one(board::bishop_attacks(s, pos.type_pieces(Pawn)) & Center))
                    score += LongDiagonalBishop;

                // A corner bishop can occur at the start in Chess960. For a white bishop on A1
                // behind its pawn on B2, the penalty is fourfold if B3 is occupied, double if
                // another white pawn stands on C3, and single otherwise.
                if (pos.is_chess960() && (s == relative_square(Us, SqA1) || s == relative_square(Us, SqH1))) {
                    const Direction d = pawn_push(Us) + (file_of(s) == FileA ? East : West);
                    if (pos.piece_on(s + d) == make_piece(Us, Pawn))
                        score -= !pos.empty(s + d + pawn_push(Us))                 ? CorneredBishop * 4
                                 : pos.piece_on(s + d + d) == make_piece(Us, Pawn) ? CorneredBishop * 2
                                                                                   : CorneredBishop;
                }
            }
        }

        if constexpr (Pt == Rook) {
            if (!(pos.pieces(Us, Pawn) & board::file_bb(file_of(s))))
                score += (pos.type_pieces(Pawn) & board::file_bb(file_of(s))) ? RookSemiOpenFile : RookOpenFile;
            else if (mob <= 3) {
                // The rook stands on the edge side of its king, as with king G1 and rook H1, and
                // has at most three mobility squares. The penalty doubles once the side has lost
                // both castling rights.
                const File kf = file_of(pos.king_square(Us));
                if ((kf < 4) == (file_of(s) < kf))
                    score -= TrappedRook * (1 + !pos.can_castle(Us == White ? WhiteCastling : BlackCastling));
            }
        }

        if constexpr (Pt == Queen) {
            // The sliders passed in are enemy rooks and bishops, so the penalty applies when a
            // piece stands between one of them and the queen.
            if (pos.pin_blockers(pos.pieces(Them, Rook, Bishop), s).blockers)
                score -= QueenPinned;
        }
    }
    // Mobility is not part of this figure; it is gathered in its own array and recorded as a
    // separate term.
    if constexpr (Trace)
        terms->scores[Pt][Us] = score;
    return score;
}

template <bool Trace>
template <Color Us>
Score ClassicalEvaluator<Trace>::king_safety() {
    constexpr Color Them = opponent(Us);
    // The side's own five ranks, which limits the flank counts below to its part of the board.
    constexpr Bitboard Camp = Us == White ? 0x000000FFFFFFFFFFULL : 0xFFFFFFFFFF000000ULL;
    const Position& pos = position;
    const Square ksq = pos.king_square(Us);

    // The qualifier selects the pawn-record function rather than this member of the same name. Its
    // score also feeds the danger sum before any penalty is taken off.
    Score score = eval::king_safety(*pawns, pos, Us);

    // Weak squares are attacked by the enemy and have either no defender or a single one, which is
    // the king or the queen.
    const Bitboard weak = attacked_by[Them][AllPieces] & ~attacked_twice[Us] &
                          (~attacked_by[Us][AllPieces] | attacked_by[Us][King] | attacked_by[Us][Queen]);
    // Squares from which the enemy can check without simply being taken: not held by its own
    // piece, and either undefended or weak with two enemy attackers.
    const Bitboard safe = ~pos.pieces(Them) & (~attacked_by[Us][AllPieces] | (weak & attacked_twice[Them]));

    // The defender's queen is taken off the board here, so lines towards the king that only she
    // blocks still count as checks.
    const Bitboard occ = pos.pieces() ^ pos.pieces(Us, Queen);
    // Looking outwards from the king gives the squares where a rook would check it; the next line
    // does the same for a bishop.
    const Bitboard b1 = board::rook_attacks(ksq, occ);
    const Bitboard b2 = board::bishop_attacks(ksq, occ);
    const CheckDanger c =
        check_danger(b1, b2, board::StepAttacks[Knight][ksq], attacked_by[Them], attacked_by[Us][Queen], safe);
    const int checks = c.danger;
    const Bitboard unsafe_checks = c.unsafe;

    const Bitboard flank = KingFlank[file_of(ksq)] & Camp;
    const Bitboard flank_attacked = attacked_by[Them][AllPieces] & flank;
    // Squares attacked twice count twice, whereas the defence counts each covered square once.
    const int flank_attack = popcount(flank_attacked) + popcount(flank_attacked & attacked_twice[Them]);
    const int flank_defense = popcount(attacked_by[Us][AllPieces] & flank);

    // Attackers are multiplied by their summed weight, and flank pressure grows with its square: 8
    // attacked squares add 3 * 64 / 8 = 24. The absence of an enemy queen takes off 873, and a
    // good pawn score, a knight near the king and flank defence lower the sum further.
    const int danger =
        checks + 185 * popcount(king_ring[Us] & weak) + king_attackers_count[Them] * king_attackers_weight[Them] +
        148 * popcount(unsafe_checks) + 98 * popcount(pos.king_blockers(Us)) + 69 * king_attacks_count[Them] +
        3 * flank_attack * flank_attack / 8 + score_mg(mobility[Them] - mobility[Us]) - 873 * !pos.pieces(Them, Queen) -
        100 * bool(attacked_by[Us][Knight] & attacked_by[Us][King]) - 6 * score_mg(score) / 8 - 4 * flank_defense + 37;

    score -= king_danger_penalty(danger);

    // Pawns of both colours count, so the penalty needs a flank empty of any pawn.
    if (!(pos.type_pieces(Pawn) & KingFlank[file_of(ksq)]))
        score -= PawnlessFlank;

    score -= FlankAttacks * flank_attack;

    if constexpr (Trace)
        terms->scores[King][Us] = score;
    return score;
}

template <bool Trace>
template <Color Us>
Score ClassicalEvaluator<Trace>::threats() const {
    constexpr Color Them = opponent(Us);
    constexpr Bitboard Rank3 = Us == White ? board::Rank3BB : board::Rank6BB;
    const Position& pos = position;

    Score score = ZeroScore;
    const Bitboard non_pawn_enemies = pos.pieces(Them) & ~pos.type_pieces(Pawn);
    // Guarded by an enemy pawn, or covered twice by the enemy without this side also covering the
    // square twice.
    const Bitboard strongly_protected = attacked_by[Them][Pawn] | (attacked_twice[Them] & ~attacked_twice[Us]);
    const Bitboard defended = non_pawn_enemies & strongly_protected;
    // Unlike the defended set, this one includes pawns. The two sets cannot overlap, because one
    // requires strong protection and the other excludes it.
    const Bitboard weak = pos.pieces(Them) & ~strongly_protected & attacked_by[Us][AllPieces];

    if (defended | weak) {
        // Minor pieces score against well protected pieces too, while the rook loop below looks at
        // weak targets alone.
        Bitboard b = (defended | weak) & (attacked_by[Us][Knight] | attacked_by[Us][Bishop]);
        while (b)
            score += ThreatByMinor[type_of(pos.piece_on(board::pop_lsb(b)))];

        b = weak & attacked_by[Us][Rook];
        while (b)
            score += ThreatByRook[type_of(pos.piece_on(board::pop_lsb(b)))];

        // Paid once, however many weak targets the king touches.
        if (weak & attacked_by[Us][King])
            score += ThreatByKing;

        // A weak target hangs if the enemy does not cover it at all, or if it is not a pawn and
        // this side attacks it twice.
        b = ~attacked_by[Them][AllPieces] | (non_pawn_enemies & attacked_twice[Us]);
        score += Hanging * popcount(weak & b);

        score += WeakQueenProtection * popcount(weak & attacked_by[Them][Queen]);
    }

    // Contested squares: both sides attack them, but the enemy lacks strong protection there, so
    // its pieces are hampered in using them.
    Bitboard b = attacked_by[Them][AllPieces] & ~strongly_protected & attacked_by[Us][AllPieces];
    score += RestrictedPiece * popcount(b);

    const Bitboard safe = ~attacked_by[Them][AllPieces] | attacked_by[Us][AllPieces];
    // The pawns are filtered first and their attacks taken afterwards. Because the result is a
    // set, a piece attacked by two pawns counts once.
    b = pos.pieces(Us, Pawn) & safe;
    b = board::pawn_attacks_set(Us, b) & non_pawn_enemies;
    score += ThreatBySafePawn * popcount(b);

    b = shift_up<Us>(pos.pieces(Us, Pawn)) & ~pos.pieces();
    // Double steps start from pawns that have just reached the side's third rank. Safety is tested
    // afterwards, so the square passed over must merely be empty.
    b |= shift_up<Us>(b & Rank3) & ~pos.pieces();
    b &= ~attacked_by[Them][Pawn] & safe;
    b = board::pawn_attacks_set(Us, b) & non_pawn_enemies;
    score += ThreatByPawnPush * popcount(b);

    if (pos.count(make_piece(Them, Queen)) == 1) {
        // The bonus doubles when this side has no queen of its own.
        const int m = pos.count(make_piece(Us, Queen)) ? 1 : 2;
        const Square q = pos.squares(make_piece(Them, Queen))[0];
        const Bitboard safe2 = mobility_area[Us] & ~pos.pieces(Us, Pawn) & ~strongly_protected;

        b = attacked_by[Us][Knight] & board::StepAttacks[Knight][q];
        score += KnightOnQueen * m * popcount(b & safe2);

        // Squares a bishop or rook can reach and from which it would hit the queen. The mover is
        // itself one attacker, so requiring two attacks means that another piece supports the
        // square.
        b = (attacked_by[Us][Bishop] & board::bishop_attacks(q, pos.pieces())) |
            (attacked_by[Us][Rook] & board::rook_attacks(q, pos.pieces()));
        score += SliderOnQueen * m * popcount(b & safe2 & attacked_twice[Us]);
    }
    return score;
}

template <bool Trace>
template <Color Us>
Score ClassicalEvaluator<Trace>::passed_pawns() const {
    constexpr Color Them = opponent(Us);
    constexpr Direction Up = pawn_push(Us);
    const Position& pos = position;

    Score score = ZeroScore;
    Bitboard b = passed(*pawns, Us);
    const Bitboard blocked = b & shift_down<Us>(pos.pieces(Them, Pawn));
    if (blocked) {
        // Squares one step ahead of this side's pawns, free of enemy pieces, and either not
        // attacked twice by the enemy or covered by this side.
        const Bitboard helpers = shift_up<Us>(pos.pieces(Us, Pawn)) & ~pos.pieces(Them) &
                                 (~attacked_twice[Them] | attacked_by[Us][AllPieces]);
        // A passer blocked by a pawn is kept if a neighbour can step up beside it: with the passer
        // on D5 facing D6, a pawn on C4 that can reach C5 would then attack the blocker.
        b &= ~blocked | board::shift<West>(helpers) | board::shift<East>(helpers);
    }

    while (b) {
        const Square s = board::pop_lsb(b);
        const int r = relative_rank_of(Us, s);
        Score bonus = PassedRank[r];

        if (r > Rank3) {
            // The weight rises by 5 per rank: 2, 7, 12 and 17 from the fourth to the seventh rank.
            const int w = 5 * r - 13;
            const Square t = s + Up;
            const int their_dist = std::min(int(board::Distance[pos.king_square(Them)][t]), 5);
            const int our_dist = std::min(int(board::Distance[pos.king_square(Us)][t]), 5);
            // King distances to the square ahead matter in the endgame half alone and are capped
            // at 5. With the enemy king 5 away, its own king 1 away and w = 12, the bonus is (23 -
            // 2) * 12 = 252.
            bonus += score_pack(0, (their_dist * 19 / 4 - our_dist * 2) * w);

            // Skipped on the seventh rank, where the square after next would lie beyond the board.
            if (r != Rank7)
                bonus -= score_pack(0, std::min(int(board::Distance[pos.king_square(Us)][t + Up]), 5) * w);

            if (pos.empty(t)) {
                const Bitboard to_queen = forward_file(Us, s);
                // Starts with the whole span and is narrowed to attacked squares below, unless an
                // enemy rook or queen stands behind the pawn, in which case all of it stays
                // unsafe.
                Bitboard unsafe = board::pawn_span(Us, s);
                const Bitboard behind = forward_file(Them, s) & pos.type_pieces(Rook, Queen);

                if (!(pos.pieces(Them) & behind))
                    unsafe &= attacked_by[Them][AllPieces];

                // The tiers are a clear span, a clear path to promotion, and a clear next square.
                // With the extra 5 for support, k reaches 40, or 680 points on the seventh rank.
                int k = !unsafe ? 35 : !(unsafe & to_queen) ? 20 : !(unsafe & square_bb(t)) ? 9 : 0;
                if ((pos.pieces(Us) & behind) || (attacked_by[Us][AllPieces] & square_bb(t)))
                    k += 5;

                bonus += score_pack(k * w, k * w);
            }
        }
        // Subtracts more towards the centre: nothing on the edge files, 33 and 24 on D and E.
        score += bonus - PassedFile * edge_distance(file_of(s));
    }
    if constexpr (Trace)
        terms->scores[TermPassed][Us] = score;
    return score;
}

template <bool Trace>
template <Color Us>
Score ClassicalEvaluator<Trace>::space() const {
    constexpr Color Them = opponent(Us);
    constexpr Bitboard SpaceMask = Us == White ? 0x000000003C3C3C00ULL : 0x003C3C3C00000000ULL;
    const Position& pos = position;

    // With little material left, space scores zero, and a trace keeps the zero it started with.
    if (pos.non_pawn_material() < SpaceThreshold)
        return ZeroScore;

    const Bitboard safe = SpaceMask & ~pos.pieces(Us, Pawn) & ~attacked_by[Them][Pawn];
    Bitboard behind = pos.pieces(Us, Pawn);
    // The two steps together cover each pawn's square and the three ranks behind it: first one
    // rank back, then that pair moved back by two more.
    behind |= shift_down<Us>(behind);
    behind |= Us == White ? behind >> 16 : behind << 16;

    // Squares behind an own pawn that no enemy piece attacks count a second time.
    const int bonus = popcount(safe) + popcount(behind & safe & ~attacked_by[Them][AllPieces]);
    const int weight = pos.count_all(Us) - 3 + std::min(blocked_count(*pawns), 9);
    // With a bonus of 10, 14 men and 3 blocked pawns the weight is 14, which gives 10 * 196 / 16 =
    // 122 in the middlegame half.
    Score score = score_pack(bonus * weight * weight / 16, 0);
    if constexpr (Trace)
        terms->scores[TermSpace][Us] = score;
    return score;
}

template <bool Trace>
Value ClassicalEvaluator<Trace>::winnable(Score score) const {
    const Position& pos = position;
    const Square wk = pos.king_square(White), bk = pos.king_square(Black);

    // File distance minus rank distance: kings on B4 and G5 give 5 - 1 = 4, while kings on E1 and
    // E8 give -7.
    const int outflanking = std::abs(file_of(wk) - file_of(bk)) - std::abs(rank_of(wk) - rank_of(bk));
    const bool both_flanks = (pos.type_pieces(Pawn) & QueenSide) && (pos.type_pieces(Pawn) & KingSide);
    // True once either king has crossed the middle of the board.
    const bool infiltration = rank_of(wk) > Rank4 || rank_of(bk) < Rank5;
    const bool almost_unwinnable = outflanking < 0 && !both_flanks;

    const int complexity = 9 * passed_count(*pawns) + 12 * popcount(pos.type_pieces(Pawn)) + 9 * outflanking +
                           21 * both_flanks + 24 * infiltration + 51 * !pos.non_pawn_material() -
                           43 * almost_unwinnable;
    const int c = (complexity + (style_code != 2)) == 0 ? -2 * pos.halfmove_clock() - 110 : 0;

    int mg = score_mg(score), eg = score_eg(score);
    // The bounds let a correction shrink a half to zero but not change its sign. With c = -110, an
    // mg of 40 gets -40 and an eg of 80 gets -80.
    const int u = sign(mg) * std::clamp(c + 50, -std::abs(mg), 0);
    const int w = sign(eg) * std::max(c, -std::abs(eg));
    const int eg_before = eg;
    if (elo_gate_winnable) {
        mg += u;
        eg += w;
    }

    // Chosen after the correction, because the scale factor belongs to the side ahead in the
    // endgame half. At zero the choice has no effect, as the factor then multiplies nothing.
    const Color strong = eg > 0 ? White : Black;
    int sf = scale_factor(*material, pos, strong);
    // The general rules apply only if the material record gave no special factor. Their order
    // matters: opposite bishops, single rook endings, one queen on the board, then the default of
    // 36 plus 7 per pawn, capped at 64.
    if (sf == ScaleFactorNormal) {
        const int b = !both_flanks;
        const Bitboard wb = pos.pieces(White, Bishop), bb = pos.pieces(Black, Bishop);
        if (pos.count(WhiteBishop) == 1 && pos.count(BlackBishop) == 1 &&
            bool(wb & DarkSquares) != bool(bb & DarkSquares)) {
            // With bishops as the sole pieces, two passed pawns give 18 + 8 = 26, or 22 when all
            // pawns stand on one wing.
            if (pos.non_pawn_material(White) == BishopValueMg && pos.non_pawn_material(Black) == BishopValueMg)
                sf = 18 + 4 * popcount(passed(*pawns, strong));
            else
                sf = 22 + 3 * pos.count_all(strong);
            sf -= 4 * b;
        } else if (pos.non_pawn_material(White) == RookValueMg && pos.non_pawn_material(Black) == RookValueMg &&
                   pos.count(make_piece(strong, Pawn)) - pos.count(make_piece(opponent(strong), Pawn)) <= 1 &&
                   bool(KingSide & pos.pieces(strong, Pawn)) != bool(QueenSide & pos.pieces(strong, Pawn)) &&
                   (board::StepAttacks[King][pos.king_square(opponent(strong))] & pos.pieces(opponent(strong), Pawn)))
            sf = 36 - 4 * b;
        else if (pos.count(WhiteQueen) + pos.count(BlackQueen) == 1) {
            // The side without the queen; its minor pieces raise the factor, so two of them give
            // 43 before the one-wing deduction.
            const Color without = pos.count(WhiteQueen) ? Black : White;
            sf = 37 + 3 * (pos.count(make_piece(without, Bishop)) + pos.count(make_piece(without, Knight))) - 4 * b;
        } else
            sf = std::min(64, 36 + 7 * pos.count(make_piece(strong, Pawn))) - 8 * b;
    }

    const int phase = material->phase;
    // Blends the halves by phase, with 128 being pure middlegame. At phase 96 and a normal factor,
    // mg 100 and eg 60 give (9600 + 1920) / 128 = 90.
    int v = (mg * phase + eg * (128 - phase) * sf / ScaleFactorNormal) / 128;

    if constexpr (Trace) {
        // The endgame half holds the change from correction and scaling together, measured against
        // the value before both.
        terms->scores[TermWinnable][White] = score_pack(u, eg * sf / ScaleFactorNormal - eg_before);
        terms->scores[TermTotal][White] = score_pack(mg, eg * sf / ScaleFactorNormal);
    }
    return v;
}

template <bool Trace>
Value ClassicalEvaluator<Trace>::value() {
    const Position& pos = position;
    threads::WorkerData* owner = pos.owner() ? pos.owner() : &fallback_worker();
    style_code = owner->style_code;

    // 1. Specialised endgames replace everything.
    material = probe_material(pos, *owner->material_table);
    // Returns at once, so such endgames get no rounding, tempo or damping here, and a trace stays
    // all zero.
    if (has_evaluation_function(*material))
        return evaluate(*material, pos);

    // 2. Material, placement, imbalance and pawn structure.
    const int imbalance = material->imbalance;
    // Scores are from White's view until the very end; the imbalance counts equally in both
    // halves.
    Score score = pos.psq_score() + (elo_gate_imbalance ? score_pack(imbalance, imbalance) : ZeroScore);
    pawns = probe_pawns(pos, *owner->pawn_table, style_code);
    if (elo_gate_pieces)
        score += pawn_score(*pawns, White) - pawn_score(*pawns, Black);
    if constexpr (Trace) {
        terms->scores[TermMaterial][White] = pos.psq_score();
        terms->scores[TermImbalance][White] = score_pack(imbalance, imbalance);
        terms->scores[Pawn][White] = pawn_score(*pawns, White);
        terms->scores[Pawn][Black] = pawn_score(*pawns, Black);
    }

    // Taken before the attack maps exist and not updated later, so both lazy tests judge the same
    // early figure.
    const int early = (score_mg(score) + score_eg(score)) / 2;
    const int npm = pos.non_pawn_material();

    // 3. First lazy exit.
    const bool lazy_allowed = Trace ? style_code == 2 : (style_code == 2 || pos.shallow_node);
    // With 6400 of non-pawn material the limit is 1400 + 100 = 1500; an early score of 1600 then
    // goes straight to the winnable step.
    if (!(lazy_allowed && std::abs(early) > LazyThreshold1 + npm / 64)) {
        // 4. Attack maps.
        initialize<White>();
        // Both colours must be initialised before any pieces() call, which reads the enemy's king
        // ring and king attacks.
        initialize<Black>();

        // 5. Piece terms.
        if (elo_gate_pieces) {
            // Within a pair the order of evaluation does not matter: each call writes its own
            // colour's slots and reads from the other colour only what initialize stored. All the
            // pairs must finish before king_safety, which uses both sides' maps and mobility.
            score += pieces<White, Knight>() - pieces<Black, Knight>();
            score += pieces<White, Bishop>() - pieces<Black, Bishop>();
            score += pieces<White, Rook>() - pieces<Black, Rook>();
            score += pieces<White, Queen>() - pieces<Black, Queen>();
        }

        // 6. Mobility.
        score += mobility[White] - mobility[Black];
        if constexpr (Trace)
            record(TermMobility, mobility[White], mobility[Black]);

        // 7. King safety and passed pawns; threats and space unless the second lazy exit applies.
        score += king_safety<White>() - king_safety<Black>();
        if (elo_gate_pieces)
            score += passed_pawns<White>() - passed_pawns<Black>();

        // The limit is 100 lower than the first one, so a lead between the two still gets piece
        // terms and king safety but skips threats and space.
        if (std::abs(early) <= LazyThreshold2 + npm / 64) {
            const Score tw = threats<White>(), tb = threats<Black>();
            score += tw - tb + space<White>() - space<Black>();
            if constexpr (Trace)
                record(TermThreat, tw, tb);
        }
    }

    // 8. Winnable correction, scale factor, grain, side to move, tempo and damping.
    Value v = winnable(score);
    // Integer division rounds towards zero, so 47 becomes 32 and -47 becomes -32. Rounding before
    // the tempo bonus treats both colours alike.
    v = (v / 16) * 16;
    // Turns White's view into that of the side to move, then adds the tempo: 32 becomes 60 for
    // White and -4 for Black.
    v = (pos.side_to_move() == White ? v : -v) + Tempo;
    // Fades the value as the halfmove clock runs: 60 becomes 48 at a clock of 20, and 0 at 100.
    if (style_code != 2)
        v = v * (100 - pos.halfmove_clock()) / 100;
    return v;
}

}  // namespace

// Adds a value per piece type for its safe check squares. If a rook, bishop or knight has none,
// its remaining check squares go into the unsafe set instead; the queen adds nothing there.
CheckDanger check_danger(Bitboard rook_lines, Bitboard bishop_lines, Bitboard knight_squares,
                         const Bitboard their_attacks[PieceTypeSlots], Bitboard our_queen_attacks, Bitboard safe) {
    CheckDanger c{0, 0};

    const Bitboard rook_checks = rook_lines & their_attacks[Rook] & safe;
    if (rook_checks)
        c.danger += SafeCheck[Rook][more_than_one(rook_checks)];
    else
        c.unsafe = rook_lines & their_attacks[Rook];

    // A queen check square that is also a safe rook check is already counted.
    const Bitboard queen_checks_all = (rook_lines | bishop_lines) & their_attacks[Queen] & safe & ~our_queen_attacks;
    const Bitboard queen_checks = queen_checks_all & ~rook_checks;
    // Two queen squares of which one is also a safe rook check leave a single square here, which
    // scores QueenCheckSecond rather than the plain value for one square.
    if (queen_checks)
        c.danger += more_than_one(queen_checks)       ? SafeCheck[Queen][1]
                    : more_than_one(queen_checks_all) ? QueenCheckSecond
                                                      : SafeCheck[Queen][0];

    // Squares already usable by the queen are left out. If no others remain, the bishop's check
    // squares all go to the unsafe set.
    const Bitboard bishop_checks = bishop_lines & their_attacks[Bishop] & safe & ~queen_checks_all;
    if (bishop_checks)
        c.danger += SafeCheck[Bishop][more_than_one(bishop_checks)];
    else
        c.unsafe |= bishop_lines & their_attacks[Bishop];

    const Bitboard knight_checks = knight_squares & their_attacks[Knight];
    if (knight_checks & safe)
        c.danger += SafeCheck[Knight][more_than_one(knight_checks & safe)];
    else
        c.unsafe |= knight_checks;
    return c;
}

// Builds a fresh evaluator for each call, so nothing but the owner's tables carries over between
// positions.
Value classical_value(const Position& pos) { return ClassicalEvaluator<false>(pos, nullptr).value(); }

Value traced_classical_value(const Position& pos, TermTable& terms) {
    // Cleared first, because lazy exits and specialised endgames leave terms unwritten, and these
    // must not show values from an earlier trace.
    terms = TermTable{};
    return ClassicalEvaluator<true>(pos, &terms).value();
}

}  // namespace orvane::eval
