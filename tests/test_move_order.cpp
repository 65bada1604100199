// Tests of the move selector's stages and of the history tables with their update rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "search/history.h"
#include "search/move_order.h"
#include "search/search_types.h"
#include "support/board_fixture.h"

namespace orvane::search {
namespace {

// Rebuilds what the move selector should give from the board's generators and known statistics,
// then compares it with what the selector returns. `Stats` fills the tables, `capture_score` and
// `quiet_score` recompute the ordering scores, and `drain` empties a selector while noting the
// stage of each move. The two score helpers repeat the selector's weights, so a change of weights
// has to be made in both places. The later tests cover the partial sort, the bonus arithmetic and
// the table updates, with `Line` providing the preceding frames that the updates reach back into.
const char* const Fens[] = {
    board::StartFen,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
    "rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3",  // in check
    "4k3/8/8/8/8/2N5/R3q3/4K3 w - - 0 1",                              // in check
    "4k3/8/8/8/1b6/8/8/r3K3 w - - 0 1",                                // double check
};

using test::Board;

// Keeps the generator's order, which several tests rely on: unsorted quiet moves and quiet checks
// are expected exactly in generation order.
std::vector<Move> generated(board::MoveGenKind kind, const board::Position& pos) {
    ScoredMove list[MaxMoves];
    ScoredMove* end = board::generate_moves(kind, pos, list);
    std::vector<Move> moves;
    for (ScoredMove* m = list; m < end; ++m)
        moves.push_back(m->move);
    return moves;
}

bool contains(const std::vector<Move>& moves, Move m) {
    return std::find(moves.begin(), moves.end(), m) != moves.end();
}

// Text to square by offsets: "e4" gives file 4 and rank 3, both counted from 0.
Square sq(const char* text) { return make_square(text[0] - 'a', text[1] - '1'); }
// Builds a plain move without checking it, so tests can also write impossible ones such as "e2e5".
// Promotions and en passant need `make_special`.
Move mv(const char* text) { return make_move(sq(text), sq(text + 2)); }

// A move from an empty square: never pseudo-legal.
Move nowhere(const board::Position& pos) {
    // From the starting position the scan stops at a3 and the result is a3 to b3. If h8 is the
    // first empty square, the target wraps to a1 to stay on the board. The scan expects at least
    // one empty square.
    Square from = SqA1;
    while (!pos.empty(from))
        ++from;
    return make_move(from, from == SqH8 ? SqA1 : from + 1);
}

// A thread's statistics filled with reproducible values of both signs.
struct Stats {
    Stats() : h(std::make_unique<HistoryTables>()) {
        // The clearing comes first because the loops below fill just some of the tables; the rest
        // then hold their cleared values.
        clear_history(*h);
        // A fixed seed repeats the same values on each run, which keeps a failure reproducible. It
        // must not be zero, as the shifts and xors would then give zero for good.
        uint64_t x = 0x2545F4914F6CDD1Dull;
        auto next = [&x]() {
            x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
            // The top 16 bits, 0 to 65535, are reduced modulo 16000 and shifted by 8000, so
            // entries run from -8000 to 7999.
            return int16_t(int((x * 2685821657736338717ull) >> 48) % 16000 - 8000);
        };
        for (auto& row : h->quiet_stats.entry)
            for (int16_t& e : row)
                e = next();
        for (auto& row : h->early_stats.entry)
            for (int16_t& e : row)
                e = next();
        for (auto& a : h->capture_stats.entry)
            for (auto& b : a)
                for (int16_t& e : b)
                    e = next();
        // Six separate tables with values of their own, so reading the table of a wrong ply
        // changes a score and shows up as a wrong order. Slots 2 and 4 are filled too, although
        // `quiet_score` leaves them out: a selector that used them would give itself away.
        for (int i = 0; i < 6; ++i) {
            PieceSquareStats* t = &h->follow_ups[1][0][i + 1][20 + i];
            for (auto& row : t->entry)
                for (int16_t& e : row)
                    e = next();
            follow_ups[i] = t;
        }
    }
    std::unique_ptr<HistoryTables> h;
    // These point into the tables owned by `h` and are valid as long as it is.
    const PieceSquareStats* follow_ups[6];
};

// Six times the victim's middlegame value plus the capture statistics of mover, target and victim
// type. For en passant the target square is empty, so value and type are looked up for no piece.
int capture_score(const board::Position& pos, const Stats& s, Move m) {
    const Piece victim = pos.piece_on(move_to(m));
    return 6 * MaterialValue[MgPhase][victim] + s.h->capture_stats[pos.moved_piece(m)][move_to(m)][type_of(victim)];
}

int quiet_score(const board::Position& pos, const Stats& s, Move m, Depth depth, int ply) {
    const Piece pc = pos.moved_piece(m);
    const Square to = move_to(m);
    int v = s.h->quiet_stats[pos.side_to_move()][from_to(m)] + 2 * (*s.follow_ups[0])[pc][to] +
            2 * (*s.follow_ups[1])[pc][to] + 2 * (*s.follow_ups[3])[pc][to] + (*s.follow_ups[5])[pc][to];
    // The early-ply share grows with depth: its weight is 0 at depth 1, 1 at depth 4 and 4 at
    // depth 13, the depths used by the main test. From ply 4 on it is left out, which is why that
    // test also runs at ply 7.
    if (ply < 4)
        v += std::min(depth / 3, 4) * s.h->early_stats[ply][from_to(m)];
    return v;
}

struct Taken {
    Move move;
    int stage;  // the selector's stage right after it returned the move
};

// Collects moves until NoMove, reading the stage after each call because the selector has moved on
// to it by then. One more call must give NoMove again: an exhausted selector stays exhausted.
std::vector<Taken> drain(MoveSelector& ms, bool skip_quiets = false) {
    std::vector<Taken> out;
    for (Move m; (m = ms.next_move(skip_quiets)) != NoMove;)
        out.push_back({m, ms.stage});
    EXPECT_EQ(ms.next_move(skip_quiets), NoMove);
    return out;
}

struct Refs {
    Move table_move;
    Move killers[2];
    Move counter;
};

// Table moves, killers and counter moves drawn from the position's own moves,
// captures among them, and moves of no piece at all.
// Killers and counter moves are never promotions: the search stores only
// moves that neither capture nor promote.
std::vector<Refs> setups_for(const board::Position& pos) {
    std::vector<Move> caps, quiets;
    for (Move m : generated(board::CaptureGen, pos))
        if (move_kind(m) != PromotionMove)
            caps.push_back(m);
    for (Move m : generated(board::QuietGen, pos))
        if (move_kind(m) != PromotionMove)
            quiets.push_back(m);
    // A position with too few moves yields NoMove here, so the setups below also cover half-filled
    // killer slots.
    auto quiet = [&](size_t i) { return i < quiets.size() ? quiets[i] : NoMove; };
    auto cap = [&](size_t i) { return i < caps.size() ? caps[i] : NoMove; };
    const Move none = nowhere(pos);
    // Unlike `caps` and `quiets`, these lists keep promotions, since a table move may be one.
    const std::vector<Move> raw_caps = generated(board::CaptureGen, pos);
    const std::vector<Move> raw_quiets = generated(board::QuietGen, pos);
    // Besides ordinary combinations, the list has one move in several roles at once, which must
    // still come out a single time, captures placed in killer slots, moves from empty squares, and
    // a promotion from a1 to a2, which no position allows.
    return {{NoMove, {NoMove, NoMove}, NoMove},
            {quiet(0), {quiet(1), quiet(2)}, quiet(3)},
            {cap(0), {cap(1), quiet(0)}, quiet(0)},
            {quiet(1), {quiet(1), cap(0)}, quiet(1)},
            {none, {none, make_move(SqA1, SqH8)}, none},
            {raw_caps.empty() ? NoMove : raw_caps[0], {quiet(0), NoMove}, cap(0)},
            {raw_quiets.empty() ? NoMove : raw_quiets[0], {NoMove, quiet(0)}, NoMove},
            {make_special(PromotionMove, SqA1, SqA1 + 8, Queen), {NoMove, NoMove}, NoMove}};
}

// Every pseudo-legal move comes exactly once, stage by stage: table move,
// winning captures best-first, refutations, quiet moves partly sorted,
// captures set aside; in check the evasions best-first.
TEST(MoveSelector, MainSearchEmitsEveryMoveOnceInStagedOrder) {
    Stats stats;
    for (const char* fen : Fens) {
        Board b(fen);
        const board::Position& pos = b.pos;
        const bool check = pos.in_check();
        // In check the selector works from evasions alone, so the capture and quiet lists stay
        // empty and the expected set is the evasions.
        const std::vector<Move> caps = check ? std::vector<Move>{} : generated(board::CaptureGen, pos);
        const std::vector<Move> quiets = check ? std::vector<Move>{} : generated(board::QuietGen, pos);
        const std::vector<Move> evasions = check ? generated(board::EvasionGen, pos) : std::vector<Move>{};

        for (const Refs& s : setups_for(pos))
            for (Depth depth : {1, 4, 13})
                for (int ply : {0, 2, 7}) {
                    SCOPED_TRACE(std::string(fen) + " table " + board::format_move(s.table_move, false) + " depth " +
                                 std::to_string(depth) + " ply " + std::to_string(ply));
                    MoveSelector ms(pos, s.table_move, depth, &stats.h->quiet_stats, &stats.h->early_stats,
                                    &stats.h->capture_stats, stats.follow_ups, s.counter, s.killers, ply);
                    const std::vector<Taken> got = drain(ms);

                    std::vector<Move> expected = check ? evasions : caps;
                    expected.insert(expected.end(), quiets.begin(), quiets.end());
                    const bool table_ok = s.table_move != NoMove && pos.is_pseudo_legal(s.table_move);
                    if (table_ok) {
                        // Also ties the board's two views together: a move accepted by
                        // `is_pseudo_legal` has to be among the generated ones.
                        ASSERT_TRUE(contains(expected, s.table_move));
                    }
                    // Multisets keep duplicates, so a move given twice fails just as a missing one
                    // does. The order is checked separately below.
                    std::multiset<Move> got_set, expected_set(expected.begin(), expected.end());
                    for (const Taken& t : got)
                        got_set.insert(t.move);
                    ASSERT_EQ(got_set, expected_set);

                    size_t i = 0;
                    // The table move comes ahead of any scoring, so the loop over stages and
                    // scores starts after it.
                    if (table_ok) {
                        EXPECT_EQ(got[0].move, s.table_move);
                        i = 1;
                    }
                    int previous_stage = -1, previous_score = INT32_MAX;
                    std::vector<Move> quiet_order, losing;
                    for (; i < got.size(); ++i) {
                        const Move m = got[i].move;
                        const int st = got[i].stage;
                        // Relies on the stage constants being numbered in the order in which the
                        // selector passes through them. Scores are compared within one stage; a
                        // new stage resets the bound.
                        EXPECT_GE(st, previous_stage);
                        if (st != previous_stage)
                            previous_score = INT32_MAX;
                        previous_stage = st;
                        switch (st) {
                        case ST_WINNING_CAPTURES: {
                            const int v = capture_score(pos, stats, m);
                            EXPECT_TRUE(contains(caps, m));
                            // The score sets how much material a capture may lose: 1024 allows an
                            // exchange down to -69, while -1024 demands a gain of 69. Captures
                            // below their own bound must turn up in the losing stage.
                            EXPECT_TRUE(pos.exchange_at_least(m, -69 * v / 1024));
                            EXPECT_LE(v, previous_score);
                            previous_score = v;
                            break;
                        }
                        case ST_KILLERS_COUNTER:
                            EXPECT_TRUE(m == s.killers[0] || m == s.killers[1] || m == s.counter);
                            // Some setups put a capture into a killer slot. It has to be given
                            // with the captures and not here.
                            EXPECT_FALSE(pos.is_capture(m));
                            break;
                        case ST_QUIET_MOVES: quiet_order.push_back(m); break;
                        case ST_LOSING_CAPTURES: {
                            const int v = capture_score(pos, stats, m);
                            EXPECT_TRUE(contains(caps, m));
                            EXPECT_FALSE(pos.exchange_at_least(m, -69 * v / 1024));
                            // The captures set aside keep the order in which they were picked, so
                            // they are still best-first.
                            EXPECT_LE(v, previous_score);
                            previous_score = v;
                            break;
                        }
                        case ST_EVASION_MOVES: {
                            // Just the split between captures and other evasions is checked; the
                            // order among the captures has its own test.
                            const int v = pos.is_capture(m) ? 1 : 0;
                            EXPECT_TRUE(check);
                            EXPECT_LE(v, previous_score);  // captures first
                            previous_score = v;
                            break;
                        }
                        default: ADD_FAILURE() << "stage " << st;
                        }
                    }

                    // Quiet moves: those scoring at least -3000 * depth (and
                    // the first generated) sorted stably by score, then the
                    // rest in generation order; refutations and the table
                    // move left out.
                    if (!check) {
                        // The bound falls with depth: -3000 at depth 1, -12000 at depth 4 and
                        // -39000 at depth 13, so deeper searches sort more of the list. The first
                        // move belongs to the prefix whatever its score, because the sort starts
                        // from it.
                        std::vector<Move> prefix, rest;
                        for (size_t k = 0; k < quiets.size(); ++k)
                            (k == 0 || quiet_score(pos, stats, quiets[k], depth, ply) >= -3000 * depth ? prefix : rest)
                                .push_back(quiets[k]);
                        // A stable sort, since moves of equal score must stay in generation order.
                        std::stable_sort(prefix.begin(), prefix.end(), [&](Move a, Move c) {
                            return quiet_score(pos, stats, a, depth, ply) > quiet_score(pos, stats, c, depth, ply);
                        });
                        prefix.insert(prefix.end(), rest.begin(), rest.end());
                        std::vector<Move> want;
                        // Filtering has to follow the sorting. The selector sorts the full
                        // generated list, and the first place counts even when a killer or the
                        // table move holds it.
                        for (Move m : prefix)
                            if (m != s.table_move && m != s.killers[0] && m != s.killers[1] && m != s.counter)
                                want.push_back(m);
                        EXPECT_EQ(quiet_order, want);
                    }
                }
    }
}

TEST(MoveSelector, EvasionsCaptureTheCheckerWithTheCheapestPieceFirst) {
    Stats stats;
    Board b("4k3/8/8/8/8/2N5/R3q3/4K3 w - - 0 1");
    // Neither killer answers the queen's check on e2, and nor does the counter move a2a1, so none
    // of them may appear among the evasions.
    const Move killers[2] = {mv("a2a3"), mv("c3d5")};
    MoveSelector ms(b.pos, NoMove, 5, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                    stats.follow_ups, mv("a2a1"), killers, 0);
    EXPECT_EQ(ms.stage, ST_GEN_EVASIONS);
    const std::vector<Taken> got = drain(ms);
    ASSERT_GE(got.size(), 3u);
    // Three pieces can take the queen, and they must come in the order knight, rook, king.
    EXPECT_EQ(got[0].move, mv("c3e2"));
    EXPECT_EQ(got[1].move, mv("a2e2"));
    EXPECT_EQ(got[2].move, mv("e1e2"));
    for (const Taken& t : got)
        EXPECT_TRUE(t.move != killers[0] && t.move != killers[1]);

    // The checking pawn that just stepped twice: en passant by a pawn first.
    Board ep("4k3/8/8/3pP3/1N2K3/8/8/8 w - d6 0 1");
    MoveSelector ms_ep(ep.pos, NoMove, 5, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                       stats.follow_ups, NoMove, killers, 0);
    const std::vector<Taken> got_ep = drain(ms_ep);
    ASSERT_GE(got_ep.size(), 3u);
    // The pawn on d5 gives the check, but the capture lands on the empty square d6. It still has
    // to count as a pawn's capture and precede the knight and the king.
    EXPECT_EQ(got_ep[0].move, make_special(EnPassantMove, sq("e5"), sq("d6")));
    EXPECT_EQ(got_ep[1].move, mv("b4d5"));
    EXPECT_EQ(got_ep[2].move, mv("e4d5"));
}

TEST(MoveSelector, TableMoveStartsOnlyWhenPseudoLegal) {
    Stats stats;
    Board b(board::StartFen);
    const Move none[2] = {NoMove, NoMove};
    struct Case {
        Move table_move;
        int stage;
    };
    // One playable move, one the pawn cannot make, none at all, and one of the opponent's pawn.
    // Just the first may begin with the table stage; the others start by generating captures.
    const Case cases[] = {{mv("e2e4"), ST_HASH_MOVE},
                          {mv("e2e5"), ST_GEN_CAPTURES},
                          {NoMove, ST_GEN_CAPTURES},
                          {mv("e7e5"), ST_GEN_CAPTURES}};
    for (const Case& c : cases) {
        MoveSelector ms(b.pos, c.table_move, 3, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                        stats.follow_ups, NoMove, none, 0);
        EXPECT_EQ(ms.stage, c.stage);
        const std::vector<Taken> got = drain(ms);
        // Twenty moves either way, 16 by pawns and 4 by knights: a valid table move is brought
        // forward and not added, and an invalid one is dropped.
        EXPECT_EQ(got.size(), 20u);
        int seen = 0;
        for (const Taken& t : got)
            seen += t.move == c.table_move;
        EXPECT_EQ(seen, c.stage == ST_HASH_MOVE ? 1 : 0);
    }
}

TEST(MoveSelector, RefutationStageDropsACounterMoveEqualToAKiller) {
    Stats stats;
    Board b(board::StartFen);
    struct Case {
        Move killers[2];
        Move counter;
        std::vector<Move> refutations;
    };
    // The counter move repeats the second killer, then the first, and is given once both times. A
    // different counter move follows the killers. In the last case e2e5 is impossible and a7a6
    // belongs to Black, so a single refutation remains.
    const Case cases[] = {
        {{mv("g1f3"), mv("b1c3")}, mv("b1c3"), {mv("g1f3"), mv("b1c3")}},
        {{mv("g1f3"), mv("b1c3")}, mv("g1f3"), {mv("g1f3"), mv("b1c3")}},
        {{mv("g1f3"), mv("b1c3")}, mv("d2d4"), {mv("g1f3"), mv("b1c3"), mv("d2d4")}},
        {{mv("g1f3"), mv("e2e5")}, mv("a7a6"), {mv("g1f3")}},  // not pseudo-legal here
    };
    for (const Case& c : cases) {
        MoveSelector ms(b.pos, NoMove, 3, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                        stats.follow_ups, c.counter, c.killers, 0);
        std::vector<Move> refutations;
        for (const Taken& t : drain(ms))
            if (t.stage == ST_KILLERS_COUNTER)
                refutations.push_back(t.move);
        EXPECT_EQ(refutations, c.refutations);
    }
}

TEST(MoveSelector, SkippingQuietsStillGivesLosingCaptures) {
    Stats stats;
    // White's queen can take a defended pawn (a losing capture) and has quiet moves.
    Board b("4k3/8/2p5/3p4/8/8/3Q4/4K3 w - - 0 1");
    const Move none[2] = {NoMove, NoMove};
    MoveSelector ms(b.pos, NoMove, 3, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                    stats.follow_ups, NoMove, none, 0);
    const std::vector<Taken> got = drain(ms, true);
    ASSERT_EQ(got.size(), 1u);
    // The pawn on c6 defends d5, so taking there trades the queen for a pawn and the capture is
    // postponed. It has to survive the skipping of quiet moves, which stand before it in the
    // stages.
    EXPECT_EQ(got[0].move, mv("d2d5"));
    EXPECT_EQ(got[0].stage, ST_LOSING_CAPTURES);

    // Skipping once the quiet moves were generated ends them at once.
    MoveSelector late(b.pos, NoMove, 3, &stats.h->quiet_stats, &stats.h->early_stats, &stats.h->capture_stats,
                      stats.follow_ups, NoMove, none, 0);
    // There is no table move, killer or winning capture, so the first move returned is already a
    // quiet one and the selector holds a generated list when skipping begins.
    ASSERT_NE(late.next_move(false), NoMove);
    EXPECT_EQ(late.stage, ST_QUIET_MOVES);
    EXPECT_EQ(late.next_move(true), mv("d2d5"));
    EXPECT_EQ(late.next_move(false), NoMove);
}

// Quiescence: captures best-first, then (at depth 0 only) the quiet checks in
// generation order; deep plies keep only recaptures, the table move included.
TEST(MoveSelector, QuiescenceStagesByDepth) {
    Stats stats;
    for (const char* fen : Fens) {
        Board b(fen);
        const board::Position& pos = b.pos;
        // Positions in check go through the evasion stages, which a separate test covers.
        if (pos.in_check())
            continue;
        const std::vector<Move> caps = generated(board::CaptureGen, pos);
        const std::vector<Move> checks = generated(board::QuietCheckGen, pos);
        // The target of a real capture, so that the recapture limit has at least one move to let
        // through. Without captures any square would do.
        const Square recapture = caps.empty() ? SqA1 : move_to(caps.back());
        std::vector<Move> tables = {NoMove, nowhere(pos)};
        if (!caps.empty())
            tables.push_back(caps.front());
        if (!checks.empty())
            tables.push_back(checks.front());
        for (Move table_move : tables)
            for (Depth depth : {0, -1, -4, -5, -7}) {
                SCOPED_TRACE(std::string(fen) + " table " + board::format_move(table_move, false) + " depth " +
                             std::to_string(depth));
                MoveSelector ms(pos, table_move, depth, &stats.h->quiet_stats, &stats.h->capture_stats,
                                stats.follow_ups, recapture);
                // At `QsRecaptureDepth` itself the limit already applies, hence `>`. The table
                // move is not held to what the depth would generate: at depth -1 a quiet check
                // still comes first as the table move, although `want_checks` stays empty.
                const bool table_first = table_move != NoMove && pos.is_pseudo_legal(table_move) &&
                                         (depth > QsRecaptureDepth || move_to(table_move) == recapture);
                EXPECT_EQ(ms.stage, table_first ? ST_QS_HASH_MOVE : ST_QS_GEN_CAPTURES);
                const std::vector<Taken> got = drain(ms);

                std::vector<Move> want_caps, want_checks;
                for (Move m : caps)
                    if (m != table_move && (depth > QsRecaptureDepth || move_to(m) == recapture))
                        want_caps.push_back(m);
                if (depth == 0)
                    for (Move m : checks)
                        if (m != table_move)
                            want_checks.push_back(m);

                size_t i = 0;
                if (table_first) {
                    ASSERT_FALSE(got.empty());
                    EXPECT_EQ(got[0].move, table_move);
                    i = 1;
                }
                // Captures of equal score may come in either order, so they are compared as a set
                // with falling scores. The checks are not scored and are compared as an exact
                // sequence.
                std::multiset<Move> got_caps;
                std::vector<Move> got_checks;
                int previous = INT32_MAX;
                for (; i < got.size(); ++i) {
                    if (got[i].stage == ST_QS_CAPTURES) {
                        // A capture after the first check would mean that the stages were mixed.
                        EXPECT_TRUE(got_checks.empty());
                        const int v = capture_score(pos, stats, got[i].move);
                        EXPECT_LE(v, previous);
                        previous = v;
                        got_caps.insert(got[i].move);
                    } else {
                        EXPECT_EQ(got[i].stage, ST_QS_CHECKS);
                        got_checks.push_back(got[i].move);
                    }
                }
                EXPECT_EQ(got_caps, std::multiset<Move>(want_caps.begin(), want_caps.end()));
                EXPECT_EQ(got_checks, want_checks);
            }
    }
}

TEST(MoveSelector, QuiescenceInCheckGivesAllEvasions) {
    Stats stats;
    Board b("rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3");
    const std::vector<Move> evasions = generated(board::EvasionGen, b.pos);
    // The table move is taken out even when its stage is skipped at depth -5.
    MoveSelector ms(b.pos, mv("c7c6"), QsRecaptureDepth, &stats.h->quiet_stats, &stats.h->capture_stats,
                    stats.follow_ups, sq("a1"));
    EXPECT_EQ(ms.stage, ST_GEN_EVASIONS);
    std::multiset<Move> got, want;
    for (const Taken& t : drain(ms))
        got.insert(t.move);
    for (Move m : evasions)
        if (m != mv("c7c6"))
            want.insert(m);
    EXPECT_EQ(got, want);
}

TEST(MoveSelector, ProbCutKeepsCapturesReachingTheThreshold) {
    Stats stats;
    const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    Board b(fen);
    const std::vector<Move> caps = generated(board::CaptureGen, b.pos);
    // A threshold of -500 admits exchanges that lose some material, while 700 demands a clear
    // gain. Both ends matter, as they change which captures qualify as the table move.
    for (Value threshold : {-500, 0, 100, 700}) {
        // The quiet move a2a3 is pseudo-legal here but no capture, so it may not open this
        // selector.
        for (Move table_move : {NoMove, caps[0], caps[1], mv("a2a3")}) {
            MoveSelector ms(b.pos, table_move, threshold, &stats.h->capture_stats);
            const bool first =
                table_move != NoMove && b.pos.is_capture(table_move) && b.pos.exchange_at_least(table_move, threshold);
            EXPECT_EQ(ms.stage, first ? ST_PROBCUT_HASH_MOVE : ST_GEN_PROBCUT);
            const std::vector<Taken> got = drain(ms);
            std::multiset<Move> got_set, want;
            for (const Taken& t : got)
                got_set.insert(t.move);
            // A qualifying table move is part of this set too, so the comparison also fails if the
            // selector gives it a second time with the generated captures.
            for (Move m : caps)
                if (b.pos.exchange_at_least(m, threshold))
                    want.insert(m);
            if (first) {
                EXPECT_EQ(got[0].move, table_move);
            } else if (table_move != NoMove) {
                want.erase(table_move);
            }
            EXPECT_EQ(got_set, want) << threshold;
        }
    }
}

TEST(PartialInsertionSort, SortsOnlyMovesAtOrAboveTheLimit) {
    struct Case {
        std::vector<int> values;
        int limit;
        std::vector<int> sorted;  // values in the resulting order
    };
    // In the first case -5000 is below the limit and still ends up before -4000, because the first
    // element counts as sorted from the start; 10, 300, -3000 and 10 are then placed in front of
    // it. With all values below the limit nothing moves. In the fourth case -9000 equals the limit
    // and everything is sorted.
    const Case cases[] = {
        {{-5000, 10, -4000, 300, -3000, 10}, -3000, {300, 10, 10, -3000, -5000, -4000}},
        {{-5000, -6000, -7000}, -3000, {-5000, -6000, -7000}},
        {{5, 1, 9, 3}, -3000, {9, 5, 3, 1}},
        {{-9000, -8000, -7000, -100}, -9000, {-100, -7000, -8000, -9000}},
        {{1}, 0, {1}},
    };
    for (const Case& c : cases) {
        std::vector<ScoredMove> list;
        for (size_t i = 0; i < c.values.size(); ++i)
            list.push_back({Move(i + 1), c.values[i]});
        partial_insertion_sort(list.data(), list.data() + list.size(), c.limit);
        std::vector<int> got;
        for (const ScoredMove& m : list)
            got.push_back(m.value);
        EXPECT_EQ(got, c.sorted);
    }
    // Equal scores keep their generation order; below the limit too.
    std::vector<ScoredMove> list = {{1, 0}, {2, 7}, {3, -9999}, {4, 7}, {5, -9998}};
    partial_insertion_sort(list.data(), list.data() + list.size(), -3000);
    // Moves 2 and 4 tie at 7 and keep their order. Moves 3 and 5 lie below -3000 and stay in
    // place, although -9998 is the higher score.
    const Move order[] = {2, 4, 1, 3, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[i].move, order[i]);
}

TEST(History, BonusByDepth) {
    // Up to depth 13 the rows fit 17 * d * d + 134 * d - 134; depth 5 gives 425 + 670 - 134 = 961.
    // At depth 0 the bonus is negative, and beyond 13 it drops to a constant 29.
    const int table[][2] = {{0, -134}, {1, 17}, {2, 202}, {5, 961}, {13, 4481}, {14, 29}, {40, 29}};
    for (const auto& row : table)
        EXPECT_EQ(history_bonus(row[0]), row[1]) << row[0];
}

TEST(History, ApplyBonusApproachesTheDivisor) {
    struct Case {
        int entry, bonus, divisor, result;
    };
    // The results follow entry + bonus - entry * |bonus| / divisor. With 10000 and 400 the last
    // term is 374, giving 10026; with -400 the same 374 is taken off again, giving 9226. In the
    // last case -29 divided by the divisor truncates to 0, so -1 + 29 = 28.
    const Case cases[] = {{10000, 400, HistoryDivisor, 10026},
                          {-10000, -400, HistoryDivisor, -10026},
                          {10000, -400, HistoryDivisor, 9226},
                          {0, 17, HistoryDivisor, 17},
                          {-1, 29, FollowUpDivisor, 28}};
    for (const Case& c : cases) {
        int16_t e = int16_t(c.entry);
        apply_bonus(e, c.bonus, c.divisor);
        EXPECT_EQ(e, c.result) << c.entry << " " << c.bonus;
    }
    for (int divisor : {HistoryDivisor, FollowUpDivisor})
        for (int sign : {1, -1}) {
            int16_t e = 0;
            for (int i = 0; i < 2000; ++i) {
                apply_bonus(e, sign * history_bonus(13), divisor);
                // The pull back towards zero grows with the entry, so repeated bonuses level off
                // at the divisor and do not overflow the 16-bit entry.
                ASSERT_LE(std::abs(int(e)), divisor);
            }
            // Integer division stops the approach slightly short, so the end value may miss the
            // divisor by up to 5.
            EXPECT_GE(std::abs(int(e)), divisor - 5);
        }
}

TEST(History, ClearSetsSentinelsAndShiftMovesEarlyRows) {
    auto h = std::make_unique<HistoryTables>();
    // `make_unique` returns zeroed tables, on which a missing reset would go unnoticed. Filling
    // each byte with 0x11 makes the zeros below the work of `clear_history`.
    std::memset(static_cast<void*>(h.get()), 0x11, sizeof(HistoryTables));
    clear_history(*h);
    EXPECT_EQ(h->reply_moves[WhiteKnight][SqA1 + 18], NoMove);
    EXPECT_EQ(h->quiet_stats[Black][4095], 0);
    EXPECT_EQ(h->capture_stats[BlackQueen][63][7], 0);
    for (int c = 0; c < 2; ++c)
        for (int cap = 0; cap < 2; ++cap) {
            // The table for no piece on a1 is the sentinel, filled with -1. The checks after the
            // loop look at its two neighbours, the next square and another piece, to show that the
            // fill stopped at that one table.
            const PieceSquareStats& sentinel = h->follow_ups[c][cap][NoPiece][SqA1];
            for (int pc = 0; pc < PieceSlots; ++pc)
                for (int s = 0; s < 64; ++s)
                    ASSERT_EQ(sentinel[pc][s], -1);
            EXPECT_EQ(h->follow_ups[c][cap][NoPiece][1][WhitePawn][0], 0);
            EXPECT_EQ(h->follow_ups[c][cap][WhitePawn][SqA1][WhitePawn][0], 0);
        }

    // Rows get 1, 2, 3 and 4. The shift moves rows 2 and 3 into 0 and 1 and clears the rest,
    // giving 3, 4, 0, 0: the plies move down by two, one move of each side.
    for (int row = 0; row < 4; ++row)
        h->early_stats[row][100] = int16_t(row + 1);
    shift_early_ply_stats(*h);
    EXPECT_EQ(h->early_stats[0][100], 3);
    EXPECT_EQ(h->early_stats[1][100], 4);
    EXPECT_EQ(h->early_stats[2][100], 0);
    EXPECT_EQ(h->early_stats[3][100], 0);
}

// Frames of a line with the tables selected by each move.
struct Line {
    Line() : h(std::make_unique<HistoryTables>()) {
        clear_history(*h);
        for (int i = 0; i < 16; ++i) {
            frames[i] = SearchFrame{};
            // Piece and square differ from frame to frame, so each frame owns a separate table and
            // an update can be traced to the ply it was meant for.
            frames[i].follow_up = &h->follow_ups[0][0][WhiteKnight + (i & 1) * 8][i];
            // A real move from `i` to `i + 16`, because frames with a null move are passed over by
            // the updates.
            frames[i].move_played = make_move(i, i + 16);
            frames[i].ply = i - FramesBeforeRoot;
        }
    }
    // Negative plies down to `-FramesBeforeRoot` are valid and reach the frames before the root,
    // which updates near the root look back into.
    SearchFrame* at(int ply) { return &frames[FramesBeforeRoot + ply]; }
    std::unique_ptr<HistoryTables> h;
    SearchFrame frames[16];
};

TEST(History, FollowUpsOfPliesOneTwoFourSix) {
    Line line;
    SearchFrame* f = line.at(6);
    f->in_check = false;
    line.at(4)->move_played = NullMove;  // 2 plies back: no real move
    adjust_follow_ups(f, WhiteBishop, SqE1 + 40, 100);
    // Plies 1, 4 and 6 back receive the bonus. Ply 2 would as well, but its null move excludes it,
    // and the plies in between are left alone.
    const int expected[] = {0, 100, 0, 0, 100, 0, 100, 0};  // by plies back 0..7
    for (int back = 0; back < 8; ++back)
        EXPECT_EQ((*(f - back)->follow_up)[WhiteBishop][SqE1 + 40], expected[back]) << back;

    f->in_check = true;
    adjust_follow_ups(f, WhiteBishop, SqE1 + 40, 100);
    // In check the update still reaches the table one ply back: a second bonus of 100 on an entry
    // of 100 gives 200 less the pull towards zero. Four plies back the value stays at 100.
    EXPECT_EQ((*(f - 1)->follow_up)[WhiteBishop][SqE1 + 40], 200 - 100 * 100 / FollowUpDivisor);
    EXPECT_EQ((*(f - 4)->follow_up)[WhiteBishop][SqE1 + 40], 100);
}

TEST(History, RewardQuietMove) {
    Line line;
    Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    SearchFrame* f = line.at(2);
    f->killer[0] = mv("a2a3");
    f->killer[1] = mv("b2b3");
    (f - 1)->move_played = mv("h8h5");  // previous move; h5 is empty here, so no piece

    const Move m = mv("f3g3");  // white queen
    // The bonus of 500 goes to the ordinary tables, while depth 14 matters for the early-ply row
    // alone.
    reward_quiet_move(*line.h, b.pos, f, m, 500, 14);
    EXPECT_EQ(f->killer[0], m);
    // The new killer takes the first place, the old first moves to the second, and b2b3 drops out.
    EXPECT_EQ(f->killer[1], mv("a2a3"));
    EXPECT_EQ(line.h->quiet_stats[White][from_to(m)], 500);
    // Moving the queen straight back is penalised by the same amount.
    EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("g3f3"))], -500);
    EXPECT_EQ((*(f - 1)->follow_up)[WhiteQueen][sq("g3")], 500);
    // The reply is filed under the piece standing on the previous move's target. As h5 is empty on
    // this board, that is no piece.
    EXPECT_EQ(line.h->reply_moves[NoPiece][sq("h5")], m);
    // Ply 2 selects the row, and the amount is the bonus of depth 7, neither the 500 passed in nor
    // the bonus of depth 14.
    EXPECT_EQ(line.h->early_stats[2][from_to(m)], history_bonus(7));

    // Same killer again, a pawn move, deep but at ply 4: no reversed penalty, no early-ply row.
    SearchFrame* g = line.at(4);
    g->killer[0] = mv("a2a3");
    g->killer[1] = mv("b2b3");
    reward_quiet_move(*line.h, b.pos, g, mv("a2a3"), 300, 14);
    // Storing the current first killer again must not copy it into the second place, or b2b3 would
    // be lost.
    EXPECT_EQ(g->killer[0], mv("a2a3"));
    EXPECT_EQ(g->killer[1], mv("b2b3"));
    // A pawn cannot move back, so there is no reversed move to penalise.
    EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("a3a2"))], 0);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(line.h->early_stats[row][from_to(mv("a2a3"))], 0);
}

TEST(History, RecordBestMoveStats) {
    Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    const Move quiets[] = {mv("a2a3"), mv("e1f1")};
    const Move captures[] = {mv("f3f6"), mv("e5g6")};
    // The calls below pass depth 8: the small bonus is that of depth 8 itself and the big one that
    // of the next depth.
    const int big = history_bonus(9), small = history_bonus(8);
    {
        // Quiet best move, previous move answered by the first move: small
        // bonus, penalties for the tried moves, previous move penalised.
        Line line;
        SearchFrame* f = line.at(3);
        (f - 1)->moves_tried = 1;
        (f - 1)->hash_hit = false;
        const Square prev = move_to((f - 1)->move_played);
        // The value is 10 above the bound of 0, less than a pawn, so the quiet moves get the small
        // bonus.
        record_best_move_stats(*line.h, b.pos, f, mv("f3g3"), 10, 0, prev, quiets, 2, captures, 2, 8);
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("f3g3"))], small);
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("a2a3"))], -small);
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("e1f1"))], -small);
        // Captures that were tried and failed lose the big bonus even when the quiet moves get the
        // small one. The entry is found by moving piece, target and type of the captured piece.
        EXPECT_EQ(line.h->capture_stats[WhiteQueen][sq("f6")][Knight], -big);
        EXPECT_EQ(line.h->capture_stats[WhiteKnight][sq("g6")][Pawn], -big);
        const Piece on_prev = b.pos.piece_on(prev);
        // The previous move belongs to frame `f - 1`, so its penalty goes into the table one ply
        // before that, under the piece now standing on its target.
        EXPECT_EQ((*(f - 2)->follow_up)[on_prev][prev], -big);
    }
    {
        // A fail high by more than a pawn uses the big bonus; a capture best
        // move rewards its capture statistics; the previous move was its
        // node's third: no penalty for it.
        Line line;
        SearchFrame* f = line.at(3);
        (f - 1)->moves_tried = 3;
        (f - 1)->killer[0] = NoMove;
        // With three moves tried and no killer stored in that frame, the previous move counts
        // neither as an early move nor as a killer, so its entry must stay 0.
        const Square prev = move_to((f - 1)->move_played);
        record_best_move_stats(*line.h, b.pos, f, mv("f3g3"), 200, 0, prev, quiets, 1, captures, 0, 8);
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("f3g3"))], big);
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("a2a3"))], -big);
        // The count of quiet moves passed is 1, so the second entry of the array is not read and
        // keeps its 0.
        EXPECT_EQ(line.h->quiet_stats[White][from_to(mv("e1f1"))], 0);
        EXPECT_EQ((*(f - 2)->follow_up)[b.pos.piece_on(prev)][prev], 0);

        record_best_move_stats(*line.h, b.pos, f, mv("d5e6"), 10, 0, prev, quiets, 0, captures, 1, 8);
        // The margin is again just 10, yet a capture as best move gets the big bonus: the small
        // one applies to quiet moves.
        EXPECT_EQ(line.h->capture_stats[WhitePawn][sq("e6")][Pawn], big);
        // The first call passed no captures, so this is the first penalty on the entry and equals
        // `-big` exactly.
        EXPECT_EQ(line.h->capture_stats[WhiteQueen][sq("f6")][Knight], -big);
        EXPECT_EQ(f->killer[0], mv("f3g3"));  // a capture is no killer
    }
}

}  // namespace
}  // namespace orvane::search
