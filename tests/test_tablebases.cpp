// Syzygy tablebases: encoding tables, registry, probes checked against an exhaustive solver, root ranking, bad files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "platform/notice.h"
#include "platform/platform.h"
#include "search/root_ranking.h"
#include "search/search_types.h"
#include "support/engine_options.h"
#include "support/syzygy_files.h"
#include "tablebases/encoding.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "uci/options.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace orvane::tablebases;

using test::SyzygyDir;

// Registers the real tables once per test that needs them; quiet.
void load_real_tables() {
    testing::internal::CaptureStdout();
    init_tablebases(SyzygyDir);
    testing::internal::GetCapturedStdout();
}

struct Probe {
    int wdl;
    ProbeStatus wdl_status;
    int dtz;
    ProbeStatus dtz_status;
};

Probe probe_fen(const std::string& fen) {
    board::PositionState record;
    board::Position pos;
    pos.set_from_fen(fen, false, &record, nullptr);
    Probe p;
    p.wdl = probe_wdl_position(pos, p.wdl_status);
    p.dtz = probe_dtz_position(pos, p.dtz_status);
    return p;
}

// ---------------------------------------------------------------------------
// Encoding tables

TEST(TablebaseEncoding, FixedTablesHaveTheirKnownShape) {
    init_encoding_tables();
    int max_code = 0;
    for (auto& row : KingPairIndex)
        for (int v : row)
            max_code = std::max(max_code, v);
    EXPECT_EQ(max_code + 1, 462);
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(LeadPawnGroupSize[1][f], 6u);
    EXPECT_EQ(PawnSquareIndex[8], 47);   // a2
    EXPECT_EQ(PawnSquareIndex[15], 46);  // h2
    EXPECT_EQ(PawnSquareIndex[16], 45);  // a3
    EXPECT_EQ(PawnSquareIndex[23], 44);  // h3
    EXPECT_EQ(TriangleIndex[1], 0);      // b1
    EXPECT_EQ(TriangleIndex[19], 5);     // d3
    EXPECT_EQ(TriangleIndex[0], 6);      // a1
    EXPECT_EQ(TriangleIndex[27], 9);     // d4
    EXPECT_EQ(BelowDiagonalIndex[1], 0);
    EXPECT_EQ(BelowDiagonalIndex[55], 27);  // h7
    EXPECT_EQ(Choose[5][63], 7028847u);
    EXPECT_EQ(Choose[3][2], 0u);
}

// ---------------------------------------------------------------------------
// Registry and the count line

TEST(TablebaseRegistry, EmptyPathRegistersNothingAndPrintsNothing) {
    for (const char* path : {"", "<empty>"}) {
        testing::internal::CaptureStdout();
        init_tablebases(path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(registered_table_count(), 0);
        EXPECT_EQ(largest_table_pieces, 0);
    }
    Probe p = probe_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    EXPECT_EQ(p.wdl_status, ProbeFailed);
}

TEST(TablebaseRegistry, CountLineAndSecondFolderOfThePathList) {
    REQUIRE_TABLES();
    fs::path empty_dir = fs::temp_directory_path() / ("orvane_tb_empty_" + std::to_string(getpid()));
    fs::create_directories(empty_dir);
    testing::internal::CaptureStdout();
    init_tablebases(empty_dir.string() + platform::PathListSeparator + SyzygyDir);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string Found 50 tablebases\n");
    EXPECT_EQ(largest_table_pieces, 5);
    EXPECT_EQ(find_table_file("KQvK.rtbw"), SyzygyDir + "/KQvK.rtbw");
    Probe p = probe_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    EXPECT_EQ(p.wdl, ResultWin);
    EXPECT_EQ(p.wdl_status, ProbeOk);

    // A folder without tables counts none.
    testing::internal::CaptureStdout();
    init_tablebases(empty_dir.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string Found 0 tablebases\n");
    fs::remove_all(empty_dir);
}

// The count line is a notice: a sink of its own receives it, standard output does not.
std::vector<std::string> notices;

TEST(TablebaseRegistry, CountLineGoesToTheNoticeSink) {
    fs::path empty_dir = fs::temp_directory_path() / ("orvane_tb_notice_" + std::to_string(getpid()));
    fs::create_directories(empty_dir);
    const platform::NoticeSink saved = platform::notice_sink;
    notices.clear();
    platform::notice_sink = [](std::string_view line) { notices.emplace_back(line); };
    testing::internal::CaptureStdout();
    init_tablebases(empty_dir.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    platform::notice_sink = saved;
    EXPECT_EQ(notices, std::vector<std::string>{"info string Found 0 tablebases"});
    fs::remove_all(empty_dir);
}

TEST(TablebaseRegistry, BothColourAssignmentsShareOneTable) {
    REQUIRE_TABLES();
    load_real_tables();
    board::PositionState r1, r2;
    board::Position a, b;
    a.set_from_fen("8/8/8/8/8/2k5/8/KR6 w - - 0 1", false, &r1, nullptr);
    b.set_from_fen("kr6/8/2K5/8/8/8/8/8 b - - 0 1", false, &r2, nullptr);
    SyzygyTable* t = find_tables(a.material_key(), WdlKind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(find_tables(b.material_key(), WdlKind), t);
    EXPECT_EQ(find_tables(b.material_key(), DtzKind), find_tables(a.material_key(), DtzKind));
    EXPECT_NE(find_tables(a.material_key(), DtzKind), nullptr);
    // The colour-flipped mirror gets the same answers.
    Probe pa = probe_fen(a.to_fen()), pb = probe_fen(b.to_fen());
    EXPECT_EQ(pa.wdl, pb.wdl);
    EXPECT_EQ(pa.dtz, pb.dtz);
}

// ---------------------------------------------------------------------------
// Exhaustive solver for king and one white piece (queen, rook or pawn)
// against a lone king, written from the rules alone.

constexpr int Unknown = -1;

int sq_file(int s) { return s & 7; }
int sq_rank(int s) { return s >> 3; }
bool adjacent(int a, int b) {
    return a != b && std::abs(sq_file(a) - sq_file(b)) <= 1 && std::abs(sq_rank(a) - sq_rank(b)) <= 1;
}

struct Solver {
    char piece = 'Q';               // 'Q', 'R' or 'P'
    const Solver* queen = nullptr;  // promotion targets for 'P'
    const Solver* rook = nullptr;
    // Plies to mate: white to move (odd) and black to move (even, 0 = mated); Unknown = no win.
    std::vector<int> white_dist, black_dist;

    static int index(int wk, int x, int bk) { return (wk * 64 + x) * 64 + bk; }

    // Squares a slider on s attacks, with wk and bk (the lone king may be
    // ignored by passing -1) as blockers.
    bool slider_attacks(int s, int t, int wk, int bk, char type) const {
        static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        for (int d = 0; d < 8; ++d) {
            if (type == 'R' && d >= 4)
                break;
            int f = sq_file(s), r = sq_rank(s);
            while (true) {
                f += dirs[d][0], r += dirs[d][1];
                if (f < 0 || f > 7 || r < 0 || r > 7)
                    break;
                int q = r * 8 + f;
                if (q == t)
                    return true;
                if (q == wk || q == bk)
                    break;
            }
        }
        return false;
    }
    bool piece_attacks(int x, int t, int wk, int bk) const {
        if (piece == 'P')
            return sq_rank(t) == sq_rank(x) + 1 && std::abs(sq_file(t) - sq_file(x)) == 1;
        return slider_attacks(x, t, wk, bk, piece);
    }
    bool legal(int wk, int x, int bk, bool white_to_move) const {
        if (wk == x || wk == bk || x == bk || adjacent(wk, bk))
            return false;
        if (piece == 'P' && (sq_rank(x) == 0 || sq_rank(x) == 7))
            return false;
        return !(white_to_move && piece_attacks(x, bk, wk, bk));
    }
    // Black to move: calls visit(child index) for every move that keeps the
    // piece; returns false when a move captures it (a draw), sets moves.
    template <typename F>
    bool black_moves(int wk, int x, int bk, int& moves, F visit) const {
        moves = 0;
        for (int t = 0; t < 64; ++t) {
            if (!adjacent(bk, t) || t == wk || adjacent(t, wk))
                continue;
            if (t == x) {
                ++moves;
                return false;
            }
            if (piece_attacks(x, t, wk, -1))
                continue;
            ++moves;
            visit(index(wk, x, t));
        }
        return true;
    }
    // White to move: visit(distance of the black-to-move child or Unknown).
    template <typename F>
    void white_moves(int wk, int x, int bk, F visit) const {
        for (int t = 0; t < 64; ++t)
            if (adjacent(wk, t) && t != x && !adjacent(t, bk))
                visit(black_dist[index(t, x, bk)]);
        if (piece == 'P') {
            int up = x + 8;
            if (up == wk || up == bk)
                return;
            if (sq_rank(up) == 7) {
                // Promotion: queen or rook; bishop and knight cannot win alone.
                for (const Solver* s : {queen, rook})
                    if (s->legal(wk, up, bk, false))
                        visit(s->black_dist[index(wk, up, bk)]);
                    else if (!s->piece_attacks(up, bk, wk, bk))
                        visit(Unknown);
                return;
            }
            visit(black_dist[index(wk, up, bk)]);
            if (sq_rank(x) == 1 && x + 16 != wk && x + 16 != bk)
                visit(black_dist[index(wk, x + 16, bk)]);
            return;
        }
        static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        for (int d = 0; d < (piece == 'R' ? 4 : 8); ++d) {
            int f = sq_file(x), r = sq_rank(x);
            while (true) {
                f += dirs[d][0], r += dirs[d][1];
                if (f < 0 || f > 7 || r < 0 || r > 7)
                    break;
                int q = r * 8 + f;
                if (q == wk || q == bk)
                    break;
                visit(black_dist[index(wk, q, bk)]);
            }
        }
    }

    void solve() {
        white_dist.assign(64 * 64 * 64, Unknown);
        black_dist.assign(64 * 64 * 64, Unknown);
        for (int i = 0; i < 64 * 64 * 64; ++i) {
            int wk = i / 4096, x = i / 64 % 64, bk = i % 64;
            if (!legal(wk, x, bk, false))
                continue;
            int moves;
            black_moves(wk, x, bk, moves, [](int) {});
            if (moves == 0 && piece_attacks(x, bk, wk, bk))
                black_dist[i] = 0;
        }
        for (int ply = 1;; ++ply) {
            bool changed = false;
            for (int i = 0; i < 64 * 64 * 64; ++i) {
                int wk = i / 4096, x = i / 64 % 64, bk = i % 64;
                if (ply % 2) {
                    if (white_dist[i] != Unknown || !legal(wk, x, bk, true))
                        continue;
                    bool win = false;
                    white_moves(wk, x, bk, [&](int d) { win |= d != Unknown && d <= ply - 1; });
                    if (win)
                        white_dist[i] = ply, changed = true;
                } else {
                    if (black_dist[i] != Unknown || !legal(wk, x, bk, false))
                        continue;
                    int moves;
                    bool lost = true;
                    bool keeps = black_moves(
                        wk, x, bk, moves, [&](int c) { lost &= white_dist[c] != Unknown && white_dist[c] <= ply - 1; });
                    if (keeps && moves > 0 && lost)
                        black_dist[i] = ply, changed = true;
                }
            }
            if (!changed && ply % 2 == 0 && ply > 2)
                break;
        }
    }

    std::string fen(int wk, int x, int bk, bool white_to_move) const {
        char cells[64] = {};
        cells[wk] = 'K';
        cells[x] = piece;
        cells[bk] = 'k';
        return board::placement_text(cells) + (white_to_move ? " w - - 0 1" : " b - - 0 1");
    }
};

Solver make_solver(char piece) {
    Solver s;
    s.piece = piece;
    return s;
}

struct SolvedEndgames {
    Solver queen = make_solver('Q'), rook = make_solver('R'), pawn = make_solver('P');
    SolvedEndgames() {
        queen.solve();
        rook.solve();
        pawn.queen = &queen;
        pawn.rook = &rook;
        pawn.solve();
    }
};

const SolvedEndgames& solved() {
    static SolvedEndgames s;
    return s;
}

// Every legal position of the endgame: the WDL probe equals the solver's
// result; for pawnless ones the DTZ equals the distance to mate in plies
// (DTZ tables may round a stored distance in moves up by one ply).
void check_endgame(const Solver& s, bool check_dtz, int& positions, int& dtz_exact) {
    for (int i = 0; i < 64 * 64 * 64; ++i) {
        int wk = i / 4096, x = i / 64 % 64, bk = i % 64;
        for (bool wtm : {true, false}) {
            if (!s.legal(wk, x, bk, wtm))
                continue;
            ++positions;
            int dist = wtm ? s.white_dist[i] : s.black_dist[i];
            int expected = dist == Unknown ? ResultDraw : wtm ? ResultWin : ResultLoss;
            std::string fen = s.fen(wk, x, bk, wtm);
            board::PositionState record;
            board::Position pos;
            pos.set_from_fen(fen, false, &record, nullptr);
            ProbeStatus status;
            int w = probe_wdl_position(pos, status);
            ASSERT_NE(status, ProbeFailed) << fen;
            ASSERT_EQ(w, expected) << fen;
            if (!check_dtz)
                continue;
            int dtz = probe_dtz_position(pos, status);
            ASSERT_NE(status, ProbeFailed) << fen;
            if (dist == Unknown) {
                ASSERT_EQ(dtz, 0) << fen;
            } else if (dist == 0) {
                ASSERT_EQ(dtz, -1) << fen;  // mated
            } else {
                int signed_dist = wtm ? dist : -dist;
                ASSERT_TRUE(dtz == signed_dist || dtz == signed_dist + (wtm ? 1 : -1))
                    << fen << " dtz " << dtz << " truth " << signed_dist;
                dtz_exact += dtz == signed_dist;
            }
        }
    }
}

TEST(TablebaseProbe, ThreePieceEndgamesMatchExhaustiveSolution) {
    REQUIRE_TABLES();
    load_real_tables();
    const SolvedEndgames& s = solved();
    for (const Solver* e : {&s.queen, &s.rook, &s.pawn}) {
        int positions = 0, exact = 0;
        check_endgame(*e, e->piece != 'P', positions, exact);
        if (HasFatalFailure())
            return;
        EXPECT_GT(positions, 100000) << e->piece;
        if (e->piece != 'P') {
            EXPECT_GT(exact, positions / 2) << e->piece;
        }
    }
}

// ---------------------------------------------------------------------------
// Consistency on 4- and 5-piece tables: random positions

int collapse(int w) { return (w > 0) - (w < 0); }

// Random legal position of the material `code` (white first, e.g. "KRPvKR").
bool random_position(std::mt19937_64& rng, const std::string& code, bool swap_colours, std::string& fen) {
    char board[64];
    std::fill(board, board + 64, 0);
    bool white = true;
    for (char c : code) {
        if (c == 'v') {
            white = false;
            continue;
        }
        bool is_white = white != swap_colours;
        char p = is_white ? c : char(std::tolower(c));
        for (int tries = 0;; ++tries) {
            int s = int(rng() % 64);
            if (board[s] || (c == 'P' && (s < 8 || s >= 56)))
                continue;
            board[s] = p;
            break;
        }
    }
    fen.clear();
    fen += board::placement_text(board);
    bool wtm = rng() & 1;
    fen += wtm ? " w - - 0 1" : " b - - 0 1";
    board::PositionState record;
    board::Position pos;
    pos.set_from_fen(fen, false, &record, nullptr);
    Color them = opponent(pos.side_to_move());
    if (pos.attackers_of(pos.king_square(them)) & pos.pieces(pos.side_to_move()))
        return false;
    // Double checks are left out, at the root and after one move: the move
    // generator may offer there a king capture of one checker along the line
    // of the other, which the probes would follow into a position without a king.
    if (board::popcount(pos.checkers()) > 1)
        return false;
    board::PositionState child;
    for (const ScoredMove& m : board::LegalMoveList(pos)) {
        pos.apply_move(m.move, child);
        bool double_check = board::popcount(pos.checkers()) > 1;
        pos.retract_move(m.move);
        if (double_check)
            return false;
    }
    return true;
}

TEST(TablebaseProbe, WdlIsTheBestOverTheMovesOnLargerTables) {
    REQUIRE_TABLES();
    load_real_tables();
    std::mt19937_64 rng(20261221);
    const char* codes[] = {"KQvKR",  "KRPvK",  "KPPvK",  "KPvKP",  "KBNvK",  "KRvKB",  "KNPvK",  "KQvKP",  "KQvKQ",
                           "KRvKR",  "KBvKB",  "KNvKN",  "KRPvKR", "KBPvKB", "KNNvKP", "KQRvKR", "KBBvKB", "KRNvKR",
                           "KNNvKQ", "KBNvKB", "KQBvKB", "KRBvKB", "KRRvKR", "KRBvKR", "KNNvKR", "KNNvKB", "KNNvKN"};
    for (const char* code : codes)
        for (int n = 0; n < 300; ++n) {
            std::string fen;
            if (!random_position(rng, code, n % 2 == 1, fen))
                continue;
            board::PositionState record;
            board::Position pos;
            pos.set_from_fen(fen, false, &record, nullptr);
            ProbeStatus status;
            int w = probe_wdl_position(pos, status);
            ASSERT_NE(status, ProbeFailed) << fen;

            board::LegalMoveList moves(pos);
            int best = moves.size() == 0 ? (pos.in_check() ? -1 : 0) : -1;
            board::PositionState child;
            for (const ScoredMove& m : moves) {
                pos.apply_move(m.move, child);
                ProbeStatus cs;
                int cw = probe_wdl_position(pos, cs);
                pos.retract_move(m.move);
                ASSERT_NE(cs, ProbeFailed) << fen << " " << m.move;
                best = std::max(best, -collapse(cw));
            }
            ASSERT_EQ(collapse(w), best) << fen;
            ASSERT_EQ(pos.to_fen(), fen);
        }
}

TEST(TablebaseProbe, DtzAgreesWithWdlAndStepsDownAlongTheBestMove) {
    REQUIRE_TABLES();
    load_real_tables();
    std::mt19937_64 rng(7);
    const char* codes[] = {"KQvKR", "KRPvK", "KBNvK", "KPvKP", "KRPvKR", "KBPvKB", "KNNvKP", "KRBvKR"};
    int stepped = 0;
    for (const char* code : codes)
        for (int n = 0; n < 150; ++n) {
            std::string fen;
            if (!random_position(rng, code, n % 2 == 1, fen))
                continue;
            board::PositionState record;
            board::Position pos;
            pos.set_from_fen(fen, false, &record, nullptr);
            ProbeStatus ws, ds;
            int w = probe_wdl_position(pos, ws);
            int dtz = probe_dtz_position(pos, ds);
            ASSERT_NE(ds, ProbeFailed) << fen;
            // Sign and fifty-move class of the DTZ follow the WDL result.
            ASSERT_EQ(collapse(dtz), collapse(w)) << fen;
            if (w == ResultWin || w == ResultLoss) {
                ASSERT_LE(std::abs(dtz), 100) << fen;
            }
            if (w == ResultCursedWin || w == ResultBlessedLoss) {
                ASSERT_GT(std::abs(dtz), 100) << fen;
            }
            if (w != ResultWin || dtz == 1)
                continue;
            // The best non-zeroing move reaches a loss one ply nearer (up to
            // the rounding of distances stored in moves).
            board::LegalMoveList moves(pos);
            int best_child = -1000;
            board::PositionState child;
            for (const ScoredMove& m : moves) {
                bool zeroing = pos.is_capture(m.move) || type_of(pos.moved_piece(m.move)) == Pawn;
                if (zeroing)
                    continue;
                pos.apply_move(m.move, child);
                ProbeStatus cs;
                int cd = probe_dtz_position(pos, cs);
                pos.retract_move(m.move);
                if (cd < 0)
                    best_child = std::max(best_child, cd);
            }
            if (best_child == -1000)
                continue;  // only zeroing moves win
            ASSERT_TRUE(-best_child + 1 == dtz || -best_child + 2 == dtz)
                << fen << " dtz " << dtz << " child " << best_child;
            ++stepped;
        }
    EXPECT_GT(stepped, 100);
}

// ---------------------------------------------------------------------------
// Positions the tables do not store directly

TEST(TablebaseProbe, PositionsResolvedWithoutTheStoredValue) {
    REQUIRE_TABLES();
    load_real_tables();
    struct Case {
        const char* fen;
        int wdl;
        ProbeStatus wdl_status;
        int dtz;  // 1000: only the sign is checked
        ProbeStatus dtz_status;
    };
    const Case cases[] = {
        // Bare kings: a draw without any file.
        {"8/8/8/4k3/8/8/8/K7 w - - 0 1", ResultDraw, ProbeOk, 0, ProbeOk},
        // En passant is the only win: the capture resolution finds it; the
        // same placement without the en passant right is a draw.
        {"8/8/8/8/pPk5/8/8/3K4 b - b3 0 1", ResultWin, ProbeZeroingBest, 1, ProbeZeroingBest},
        {"8/8/8/8/pPk5/8/8/3K4 b - - 0 1", ResultDraw, ProbeOk, 0, ProbeOk},
        // White is mated: a loss, DTZ -1.
        {"8/8/8/8/8/2k5/1q6/K7 w - - 0 1", ResultLoss, ProbeOk, -1, ProbeOk},
    };
    for (const Case& c : cases) {
        Probe p = probe_fen(c.fen);
        EXPECT_EQ(p.wdl, c.wdl) << c.fen;
        EXPECT_EQ(p.wdl_status, c.wdl_status) << c.fen;
        EXPECT_EQ(p.dtz, c.dtz) << c.fen;
        EXPECT_NE(p.dtz_status, ProbeFailed) << c.fen;
    }
}

TEST(TablebaseProbe, CursedWinsLieBeyondTheFiftyMoveBound) {
    REQUIRE_TABLES();
    load_real_tables();
    // Search random KBNvK... positions is slow; KNNvKP holds many cursed wins.
    std::mt19937_64 rng(99);
    int cursed = 0, blessed = 0;
    for (int n = 0; n < 4000 && (cursed < 3 || blessed < 3); ++n) {
        std::string fen;
        if (!random_position(rng, "KNNvKP", n % 2 == 1, fen))
            continue;
        Probe p = probe_fen(fen);
        if (p.wdl == ResultCursedWin) {
            ++cursed;
            EXPECT_GT(p.dtz, 100) << fen;
        }
        if (p.wdl == ResultBlessedLoss) {
            ++blessed;
            EXPECT_LT(p.dtz, -100) << fen;
        }
    }
    EXPECT_GT(cursed + blessed, 0);
}

TEST(TablebaseProbe, PositionWithOnlyCapturesNeedsNoTable) {
    // Black's only legal move takes the queen; with no table registered the
    // answer comes from the capture resolution alone.
    fs::path empty_dir = fs::temp_directory_path() / ("orvane_tb_none_" + std::to_string(getpid()));
    fs::create_directories(empty_dir);
    testing::internal::CaptureStdout();
    init_tablebases(empty_dir.string());
    testing::internal::GetCapturedStdout();
    Probe p = probe_fen("7K/8/8/8/8/8/1Q6/k7 b - - 0 1");
    EXPECT_EQ(p.wdl, ResultDraw);
    EXPECT_EQ(p.wdl_status, ProbeZeroingBest);
    EXPECT_EQ(p.dtz, 0);
    EXPECT_EQ(p.dtz_status, ProbeZeroingBest);
    // With another move available the missing table makes the probe fail.
    p = probe_fen("7K/8/8/8/8/1Q6/8/k7 w - - 0 1");
    EXPECT_EQ(p.wdl_status, ProbeFailed);
    fs::remove_all(empty_dir);
}

TEST(TablebaseProbe, BoardPrintoutLines) {
    REQUIRE_TABLES();
    load_real_tables();
    auto report = [](const std::string& fen) {
        board::PositionState record;
        board::Position pos;
        pos.set_from_fen(fen, false, &record, nullptr);
        return tablebase_report(pos);
    };
    EXPECT_EQ(report("8/8/8/4k3/8/8/8/K7 w - - 0 1"),
              "\nTablebases WDL: Draw (Success)\nTablebases DTZ:    0 (Success)");
    // Mate in one: the queen move wins at once.
    EXPECT_EQ(report("k7/8/1K6/8/8/8/8/6Q1 w - - 0 1"),
              "\nTablebases WDL:  Win (Success)\nTablebases DTZ:    1 (Success)");
    EXPECT_EQ(report("7K/8/8/8/8/8/1Q6/k7 b - - 0 1"),
              "\nTablebases WDL: Draw (Best move zeroes DTZ)\nTablebases DTZ:    0 (Best move zeroes DTZ)");
    // More pieces than the largest table, or a castling right: no lines.
    EXPECT_EQ(report(board::StartFen), "");
    EXPECT_EQ(report("r3k3/8/8/8/8/8/8/4K2Q w q - 0 1"), "");
}

TEST(TablebaseProbe, ConcurrentFirstProbesMapEachFileOnce) {
    REQUIRE_TABLES();
    std::mt19937_64 rng(3);
    std::vector<std::string> fens;
    for (const char* code : {"KQvKR", "KRPvK", "KPvKP", "KBNvK", "KRvKN", "KBPvKB"})
        for (int n = 0; n < 60;) {
            std::string fen;
            if (random_position(rng, code, n % 2 == 1, fen))
                fens.push_back(fen), ++n;
        }
    auto probe_all = [&](std::vector<Probe>& out) {
        out.clear();
        for (const std::string& fen : fens)
            out.push_back(probe_fen(fen));
    };
    std::vector<Probe> reference;
    load_real_tables();
    probe_all(reference);

    // Fresh registry: every file is mapped by whichever thread comes first.
    load_real_tables();
    std::vector<std::vector<Probe>> results(8);
    std::vector<std::thread> workers;
    for (auto& r : results)
        workers.emplace_back([&probe_all, &r] { probe_all(r); });
    for (std::thread& w : workers)
        w.join();
    for (const auto& r : results)
        for (size_t i = 0; i < fens.size(); ++i) {
            ASSERT_EQ(r[i].wdl, reference[i].wdl) << fens[i];
            ASSERT_EQ(r[i].dtz, reference[i].dtz) << fens[i];
            ASSERT_EQ(r[i].dtz_status, reference[i].dtz_status) << fens[i];
        }
}

// ---------------------------------------------------------------------------
// Root ranking

struct RootRanking : testing::Test {
    test::DefaultOptions defaults;
    search::RootCandidates rank(const std::string& fen) {
        board::Position pos;
        board::PositionState record;
        pos.set_from_fen(fen, false, &record, nullptr);
        search::RootCandidates candidates;
        for (const ScoredMove& m : board::LegalMoveList(pos))
            candidates.emplace_back(m.move);
        rank_root_candidates(pos, candidates);
        EXPECT_EQ(pos.to_fen(), fen);
        return candidates;
    }
};

TEST_F(RootRanking, WinningMovesOfKQvKRankFirstAndStopInteriorProbes) {
    REQUIRE_TABLES();
    load_real_tables();
    search::RootCandidates c = rank("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    ASSERT_TRUE(search::root_in_tablebases);
    EXPECT_EQ(search::probe_piece_limit, 0);  // DTZ ranks decide the root
    EXPECT_EQ(c[0].tb_rank, search::RankUnit);
    EXPECT_EQ(c[0].tb_score, search::TablebaseWinValue);
    int winning = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        if (i) {
            EXPECT_LE(c[i].tb_rank, c[i - 1].tb_rank);
        }
        winning += c[i].tb_rank == search::RankUnit;
        EXPECT_TRUE(c[i].tb_rank == search::RankUnit || c[i].tb_rank == 0) << c[i].tb_rank;
        EXPECT_EQ(c[i].tb_score, c[i].tb_rank ? search::TablebaseWinValue : 0);
    }
    EXPECT_GT(winning, 5);
    EXPECT_LT(winning, int(c.size()));  // Qb2+ and Qd3+ hang the queen... some moves draw
}

TEST_F(RootRanking, FiftyMoveCounterLowersTheRankOfSlowWins) {
    REQUIRE_TABLES();
    load_real_tables();
    // KRvK with 90 half-moves played: no win fits into the remaining 9 plies
    // (the fastest mate here takes longer), so each winning move ranks
    // 1000 - (its distance + 90), and the fastest comes first.
    const std::string fen = "8/8/8/4k3/8/8/8/R3K3 w - - 90 60";
    search::RootCandidates c = rank(fen);
    ASSERT_TRUE(search::root_in_tablebases);
    board::Position pos;
    board::PositionState record, child;
    pos.set_from_fen(fen, false, &record, nullptr);
    for (const search::RootCandidate& rc : c) {
        pos.apply_move(rc.move(), child);
        ProbeStatus status;
        int dtz = -probe_dtz_position(pos, status);
        pos.retract_move(rc.move());
        if (pos.is_capture(rc.move()))
            continue;
        int distance = dtz > 0 ? dtz + 1 : dtz < 0 ? dtz - 1 : 0;
        if (distance > 0) {
            EXPECT_GT(distance + 90, 99);
            EXPECT_EQ(rc.tb_rank, search::RankUnit - (distance + 90));
            // Below the bound of 900 that "Syzygy50MoveRule" sets: no sure win.
            EXPECT_EQ(rc.tb_score, std::max(3, rc.tb_rank - 800) * PawnValueEg / 200);
        }
    }
    EXPECT_LT(c[0].tb_rank, search::RankUnit);
    EXPECT_GT(c[0].tb_rank, 0);
    EXPECT_TRUE(search::count_fifty_moves);

    // Without the rule every winning move reports the tablebase win, and the
    // interior probes no longer treat cursed wins as draws.
    uci::set_option("Syzygy50MoveRule", "false");
    for (const search::RootCandidate& rc : rank(fen))
        if (rc.tb_rank > 0) {
            EXPECT_EQ(rc.tb_score, search::TablebaseWinValue);
        }
    EXPECT_FALSE(search::count_fifty_moves);
    uci::set_option("Syzygy50MoveRule", "true");
}

TEST_F(RootRanking, RepetitionSinceTheLastZeroingMoveCostsTheCertainRank) {
    REQUIRE_TABLES();
    load_real_tables();
    // White's king steps away and back while Black's does the same: the root
    // repeats an earlier position, so no move counts as a certain win.
    board::StateHistory history(1);
    board::Position pos;
    pos.set_from_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", false, &history.back(), nullptr);
    for (const char* text : {"a1a2", "c3c4", "a2a1", "c4c3"}) {
        Move m = NoMove;
        for (const ScoredMove& sm : board::LegalMoveList(pos))
            if (board::square_text(move_from(sm.move)) + board::square_text(move_to(sm.move)) == text)
                m = sm.move;
        ASSERT_NE(m, NoMove) << text;
        history.emplace_back();
        pos.apply_move(m, history.back());
    }
    ASSERT_TRUE(pos.repeated_since_reset());
    search::RootCandidates c;
    for (const ScoredMove& m : board::LegalMoveList(pos))
        c.emplace_back(m.move);
    rank_root_candidates(pos, c);
    ASSERT_TRUE(search::root_in_tablebases);
    board::PositionState child;
    for (const search::RootCandidate& rc : c) {
        pos.apply_move(rc.move(), child);
        ProbeStatus status;
        int dtz = -probe_dtz_position(pos, status);
        bool zeroing = pos.halfmove_clock() == 0;
        pos.retract_move(rc.move());
        if (zeroing || dtz <= 0)
            continue;
        EXPECT_EQ(rc.tb_rank, search::RankUnit - (dtz + 1 + 4));
        EXPECT_EQ(rc.tb_score, search::TablebaseWinValue);
    }
    EXPECT_LT(c[0].tb_rank, search::RankUnit);
    EXPECT_GT(c[0].tb_rank, 800);
}

TEST_F(RootRanking, LimitsAndUnrankedRoots) {
    REQUIRE_TABLES();
    load_real_tables();
    // Outside the tables: the piece limit is capped at the largest table.
    search::RootCandidates c = rank(board::StartFen);
    EXPECT_FALSE(search::root_in_tablebases);
    EXPECT_EQ(search::probe_piece_limit, 5);
    EXPECT_EQ(search::probe_depth_limit, 0);
    for (const search::RootCandidate& rc : c)
        EXPECT_EQ(rc.tb_rank, 0);

    // A castling right keeps the root unranked even inside the tables.
    c = rank("r3k3/8/8/8/8/8/8/4K2Q w q - 0 1");
    EXPECT_FALSE(search::root_in_tablebases);
    for (const search::RootCandidate& rc : c)
        EXPECT_EQ(rc.tb_rank, 0);

    // "SyzygyProbeLimit" 3 keeps the depth limit and leaves 4 pieces unranked.
    uci::set_option("SyzygyProbeLimit", "3");
    uci::set_option("SyzygyProbeDepth", "4");
    rank("8/8/8/8/8/2k5/8/KQ4r1 w - - 0 1");
    EXPECT_FALSE(search::root_in_tablebases);
    EXPECT_EQ(search::probe_piece_limit, 3);
    EXPECT_EQ(search::probe_depth_limit, 4);
}

TEST_F(RootRanking, WdlOnlyRanking) {
    REQUIRE_TABLES();
    // A folder with the WDL file of KQvK only (a link to the real one).
    fs::path dir = fs::temp_directory_path() / ("orvane_tb_wdl_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_symlink(SyzygyDir + "/KQvK.rtbw", dir / "KQvK.rtbw");
    testing::internal::CaptureStdout();
    init_tablebases(dir.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "info string Found 1 tablebases\n");

    // The winning side keeps probing inside the tree.
    search::RootCandidates c = rank("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    ASSERT_TRUE(search::root_in_tablebases);
    EXPECT_EQ(c[0].tb_rank, search::RankUnit);
    EXPECT_EQ(c[0].tb_score, search::TablebaseWinValue);
    EXPECT_EQ(search::probe_piece_limit, 3);
    EXPECT_EQ(search::probe_depth_limit, 0);
    EXPECT_EQ(c.back().tb_rank, 0);

    // The losing side ranks every move as lost and stops probing.
    c = rank("8/8/8/8/8/2k5/8/KQ6 b - - 0 1");
    ASSERT_TRUE(search::root_in_tablebases);
    for (const search::RootCandidate& rc : c) {
        EXPECT_EQ(rc.tb_rank, -search::RankUnit);
        EXPECT_EQ(rc.tb_score, -search::TablebaseWinValue);
    }
    EXPECT_EQ(search::probe_piece_limit, 0);
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Damaged files

struct DamagedFiles : testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvane_tb_bad_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        testing::internal::CaptureStdout();
        init_tablebases("<empty>");
        testing::internal::GetCapturedStdout();
    }
    static std::vector<char> read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_file(const std::string& name, const std::vector<char>& bytes) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    void init() {
        testing::internal::CaptureStdout();
        init_tablebases(dir.string());
        testing::internal::GetCapturedStdout();
    }
    struct ProbeCounts {
        int probed = 0, failed = 0;
    };
    // Probes random positions of the material and counts the probes and the
    // failures. Damaged or not, every answer is a failure or a value in range,
    // and the position is left as it was.
    static ProbeCounts probe_many(const std::string& code, int count, uint64_t seed) {
        std::mt19937_64 rng(seed);
        ProbeCounts counts;
        for (int n = 0; n < count; ++n) {
            std::string fen;
            if (!random_position(rng, code, n % 3 == 0, fen))
                continue;
            ++counts.probed;
            board::PositionState record;
            board::Position pos;
            pos.set_from_fen(fen, false, &record, nullptr);
            const Key key = pos.key();
            ProbeStatus wdl_status, dtz_status;
            int wdl = probe_wdl_position(pos, wdl_status);
            int dtz = probe_dtz_position(pos, dtz_status);
            counts.failed += wdl_status == ProbeFailed || dtz_status == ProbeFailed;
            EXPECT_TRUE(known_status(wdl_status) && known_status(dtz_status)) << fen;
            if (wdl_status != ProbeFailed) {
                EXPECT_GE(wdl, ResultLoss) << fen;
                EXPECT_LE(wdl, ResultWin) << fen;
            }
            if (dtz_status != ProbeFailed) {
                EXPECT_LE(std::abs(dtz), LargestDtz) << fen;
            }
            EXPECT_EQ(pos.to_fen(), fen);
            EXPECT_EQ(pos.key(), key) << fen;
        }
        return counts;
    }
    static bool known_status(ProbeStatus s) {
        return s == ProbeFailed || s == ProbeOk || s == ProbeZeroingBest || s == ProbeOtherSide;
    }
    // A stored DTZ is at most 16 bits, doubled when it counts moves, plus 100
    // for a cursed result and one ply when the table holds the other side.
    static constexpr int LargestDtz = 2 * 0xFFFF + 1 + 100 + 1;
};

TEST_F(DamagedFiles, TruncatedAndGarbageFilesAreReportedOnceAndTreatedAsMissing) {
    REQUIRE_TABLES();
    std::vector<char> wdl = read_file(SyzygyDir + "/KQvKR.rtbw");
    std::vector<char> dtz = read_file(SyzygyDir + "/KRvKB.rtbz");
    std::vector<char> pawn = read_file(SyzygyDir + "/KRPvK.rtbw");
    std::mt19937_64 rng(5);
    std::vector<char> garbage(pawn.size());
    for (char& c : garbage)
        c = char(rng());
    std::copy(pawn.begin(), pawn.begin() + 4, garbage.begin());  // right magic, nonsense after it

    struct Variant {
        const char* name;
        std::vector<char> bytes;
    };
    std::vector<Variant> variants = {
        {"KQvKR.rtbw", std::vector<char>(wdl.begin(), wdl.begin() + 1000)},          // size check
        {"KRvKB.rtbz", std::vector<char>(dtz.begin(), dtz.begin() + 16 + 64 * 40)},  // cut at a valid size
        {"KRPvK.rtbw", garbage},
        {"KQvK.rtbw", {}},                          // empty
        {"KRvK.rtbw", std::vector<char>(80, 'x')},  // wrong magic
    };
    for (const Variant& v : variants)
        write_file(v.name, v.bytes);
    fs::create_symlink(SyzygyDir + "/KRvKB.rtbw", dir / "KRvKB.rtbw");

    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        init();  // a new initialisation forgets the tables, not the reports
        EXPECT_EQ(registered_table_count(), 5);
        EXPECT_GT(probe_many("KQvKR", 50, 1).failed, 0);
        EXPECT_GT(probe_many("KRPvK", 50, 2).failed, 0);
        EXPECT_GT(probe_many("KQvK", 20, 3).failed, 0);
        EXPECT_GT(probe_many("KRvK", 20, 4).failed, 0);
        EXPECT_GT(probe_many("KRvKB", 50, 5).failed, 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    for (const Variant& v : variants) {
        std::string line = "Corrupted table in file " + (dir / v.name).string() + "\n";
        size_t first = err.find(line);
        EXPECT_NE(first, std::string::npos) << v.name << "\n" << err;
        EXPECT_EQ(err.find(line, first + 1), std::string::npos) << v.name << " reported twice";
    }
}

TEST_F(DamagedFiles, DamagedDataNeverCrashesAProbe) {
    REQUIRE_TABLES();
    // Random bytes changed inside otherwise valid files, with and without
    // pawns: the probes may give wrong answers or fail, but they never read
    // outside the file.
    const char* tables[][2] = {{"KQvKR", "KQvKR"}, {"KRPvK", "KRPvK"}, {"KPvKP", "KPvKP"}};
    std::mt19937_64 rng(11);
    testing::internal::CaptureStderr();
    for (auto& t : tables) {
        std::vector<char> wdl = read_file(SyzygyDir + "/" + t[0] + ".rtbw");
        std::vector<char> dtz = read_file(SyzygyDir + "/" + t[0] + ".rtbz");
        for (int variant = 0; variant < 30; ++variant) {
            std::vector<char> w = wdl, d = dtz;
            int changes = 1 + int(rng() % 8);
            for (int i = 0; i < changes; ++i) {
                // Mostly the header area, where offsets and sizes live.
                size_t limit = rng() % 2 ? std::min<size_t>(w.size(), 512) : w.size();
                w[4 + rng() % (limit - 4)] = char(rng());
                limit = rng() % 2 ? std::min<size_t>(d.size(), 512) : d.size();
                d[4 + rng() % (limit - 4)] = char(rng());
            }
            write_file(std::string(t[0]) + ".rtbw", w);
            write_file(std::string(t[0]) + ".rtbz", d);
            init();
            EXPECT_GT(probe_many(t[1], 40, rng()).probed, 0) << t[1];
        }
        fs::remove(dir / (std::string(t[0]) + ".rtbw"));
        fs::remove(dir / (std::string(t[0]) + ".rtbz"));
    }
    testing::internal::GetCapturedStderr();

    // The real files again: nothing of the damaged ones is left behind.
    testing::internal::CaptureStdout();
    init_tablebases(SyzygyDir);
    testing::internal::GetCapturedStdout();
    Probe p = probe_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1");
    EXPECT_EQ(p.wdl_status, ProbeOk);
    EXPECT_EQ(p.wdl, ResultWin);
}

}  // namespace
}  // namespace orvane
