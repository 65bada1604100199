// Tests of the classical evaluation: colour symmetry, grain and tempo, gates, style, lazy exits, terms and trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "eval/bitbase.h"
#include "eval/classical.h"
#include "eval/classical_tables.h"
#include "eval/material.h"
#include "nnue/accumulator.h"
#include "search/worker_data.h"
#include "support/board_fixture.h"
#include "uci/bench.h"
#include "uci/eval_report.h"

// Counts every allocation of this test program, to show that evaluation makes none.
static std::atomic<long> AllocationCount{0};

void* operator new(std::size_t n) {
    AllocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined, the compiler pairs a standard new with this free
// and warns of a mismatch that the replacement new above rules out.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

// The FEN lines of the built-in benchmark, the Chess960 one included (its
// option lines left out).
std::vector<std::string> bench_fens() {
    std::vector<std::string> fens;
    for (size_t i = 0; i < uci::BenchPositionCount; ++i)
        if (std::string(uci::BenchPositions[i]).rfind("setoption", 0) != 0)
            fens.push_back(uci::BenchPositions[i]);
    return fens;
}
const std::vector<std::string> BenchFens = bench_fens();

using test::Board;

bool is_chess960_line(const std::string& line) { return line.find("HFhf") != std::string::npos; }

// Evaluates the position and its colour-flipped mirror with the same settings.
void expect_symmetric(const board::Position& pos, int style, const std::string& where) {
    search::WorkerData worker;
    worker.style_code = style;
    board::StateHistory records(2);
    board::Position a, b;
    a.set_from_fen(pos.to_fen(), pos.is_chess960(), &records[0], &worker);
    b.set_from_fen(pos.to_fen(), pos.is_chess960(), &records[1], &worker);
    b.flip_sides();
    EXPECT_EQ(eval::classical_value(a), eval::classical_value(b)) << where << " style " << style;
}

struct Gates {
    bool pieces, winnable, imbalance;
};

void set_gates(Gates g) {
    eval::elo_gate_pieces = g.pieces;
    eval::elo_gate_winnable = g.winnable;
    eval::elo_gate_imbalance = g.imbalance;
}

// The report is checked without a loaded network; gates are restored after each test.
class ClassicalEval : public testing::Test {
  protected:
    void SetUp() override { nnue::use_network = false; }
    void TearDown() override {
        set_gates({true, true, true});
        nnue::use_network = true;
    }
};

TEST_F(ClassicalEval, ColourSymmetryOnBenchPositions) {
    const Gates gate_sets[] = {{true, true, true}, {false, false, false}, {true, true, false}};
    for (const Gates& g : gate_sets) {
        set_gates(g);
        for (const std::string& line : BenchFens) {
            Board b(line, is_chess960_line(line));
            for (int style : {2, 6, 1})
                expect_symmetric(b.pos, style, line);
        }
    }
}

TEST_F(ClassicalEval, ColourSymmetryAlongRandomGames) {
    std::mt19937 rng(20261221);
    for (int game = 0; game < 24; ++game) {
        const std::string& start = BenchFens[game % 4 == 3 ? 1 : 0];
        Board b(start);
        for (int ply = 0; ply < 160; ++ply) {
            board::LegalMoveList moves(b.pos);
            if (moves.size() == 0 || b.pos.halfmove_clock() >= 100)
                break;
            expect_symmetric(b.pos, ply % 3 == 0 ? 6 : 2, b.pos.to_fen());
            Move m = moves.moves[rng() % moves.size()].move;
            b.states.emplace_back();
            b.pos.apply_move(m, b.states.back());
        }
    }
}

TEST_F(ClassicalEval, GrainAndTempo) {
    EXPECT_EQ(eval::classical_value(Board(BenchFens[0]).pos), 28);
    EXPECT_EQ(eval::classical_value(Board("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1").pos), 28);
    for (const std::string& line : BenchFens) {
        Board b(line, is_chess960_line(line));
        if (eval::has_evaluation_function(*eval::probe_material(b.pos, *b.worker.material_table)))
            continue;
        Value v = eval::classical_value(b.pos);
        EXPECT_EQ((v - 28) % 16, 0) << line;
    }
}

TEST_F(ClassicalEval, SpecialisedEndgameValueIsReturnedUntouched) {
    // KQK: 2538 + edge(h8) 90 + 140 - 20 * 7 + 10000, not on the grain, no tempo, no damping.
    Board b("7k/8/8/8/8/8/8/KQ6 w - - 50 80");
    for (int style : {2, 6}) {
        b.worker.style_code = style;
        EXPECT_EQ(eval::classical_value(b.pos), 12628) << style;
    }
}

TEST_F(ClassicalEval, AllocatesNothing) {
    // Built once before the first search, as the engine does.
    eval::init_bitbase();
    std::vector<std::unique_ptr<Board>> boards;
    for (const std::string& line : BenchFens)
        boards.push_back(std::make_unique<Board>(line, is_chess960_line(line)));
    const long before = AllocationCount.load();
    Value sum = 0;
    for (int round = 0; round < 3; ++round)
        for (auto& b : boards) {
            b->worker.style_code = round == 1 ? 6 : 2;
            sum += eval::classical_value(b->pos);
        }
    EXPECT_EQ(AllocationCount.load(), before);
    EXPECT_NE(sum, 0);
}

eval::TermTable trace_of(board::Position& pos, int style) {
    static_cast<eval::ClassicalTables*>(pos.owner())->style_code = style;
    eval::TermTable t;
    eval::traced_classical_value(pos, t);
    return t;
}

TEST_F(ClassicalEval, HandComputedPositions) {
    struct Case {
        const char* fen;
        int total_mg, total_eg;
        Value value;
    };
    const Case cases[] = {
        // Rook and pawn against pawn: psq (1245, 1371), imbalance -10, rook open file (48, 27) and
        // mobility 9 (40, 138), king safety (-7, -11) against (-24, -27) after a safe rook check on h8
        // (danger 268); scale 36 + 7 - 8 = 35 at phase 0: 1542 * 35 / 64 = 843, grain 832, tempo.
        {"4k3/4p3/8/8/8/8/4P3/4K2R w - - 0 1", 1340, 843, 860},
        // Knight outpost on d5 against a bishop: knight (24, -2), bishop (-24, -36), mobility (37, 26)
        // against (69, 72), king safety (-204, -138) against (-368, -141) after a double safe knight
        // check (danger 802), passed e4 (-16, 17), threats (160, 106) against (14, 14).
        {"6k1/2b5/8/3N4/4P3/8/8/1K6 w - - 0 1", 455, 257 * 35 / 64, 156},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const eval::TermTable t = trace_of(b.pos, 2);
        EXPECT_EQ(score_mg(t.scores[eval::TermTotal][White]), c.total_mg) << c.fen;
        EXPECT_EQ(score_eg(t.scores[eval::TermTotal][White]), c.total_eg) << c.fen;
        EXPECT_EQ(eval::classical_value(b.pos), c.value) << c.fen;
    }
}

TEST_F(ClassicalEval, TracedValueEqualsPlainValue) {
    for (const std::string& line : BenchFens) {
        Board b(line, is_chess960_line(line));
        eval::TermTable t;
        EXPECT_EQ(eval::traced_classical_value(b.pos, t), eval::classical_value(b.pos)) << line;
    }
}

TEST_F(ClassicalEval, TraceRowsAddUpToTheTotal) {
    for (const std::string& line : BenchFens) {
        Board b(line, is_chess960_line(line));
        eval::MaterialRecord* e = eval::probe_material(b.pos, *b.worker.material_table);
        if (eval::has_evaluation_function(*e))
            continue;
        eval::TermTable t;
        const Value v = eval::traced_classical_value(b.pos, t);

        Score sum = ZeroScore;
        for (int term = 0; term < eval::TermTotal; ++term)
            sum += t.scores[term][White] - t.scores[term][Black];
        const Score total = t.scores[eval::TermTotal][White];
        EXPECT_EQ(sum, total) << line;

        // Interpolating the Total row by the phase gives the value up to the grain of 16.
        const int phase = e->phase;
        const int expected = (score_mg(total) * phase + score_eg(total) * (128 - phase)) / 128;
        const int white_view = (b.pos.side_to_move() == White ? v - 28 : 28 - v);
        EXPECT_LE(std::abs(white_view - expected), 16) << line;
    }
}

TEST_F(ClassicalEval, TraceText) {
    Board start(BenchFens[0]);
    const std::string text = uci::trace_evaluation(start.pos);
    EXPECT_EQ(text.rfind("     Term    |    White    |    Black    |    Total   \n"
                         "             |   MG    EG  |   MG    EG  |   MG    EG \n"
                         " ------------+-------------+-------------+------------\n"
                         "    Material |  ----  ---- |  ----  ---- |  0.00  0.00\n"
                         "   Imbalance |  ----  ---- |  ----  ---- |  0.00  0.00\n"
                         "       Pawns |  0.38 -0.08 |  0.38 -0.08 |  0.00  0.00\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n ------------+-------------+-------------+------------\n"
                        "       Total |  ----  ---- |  ----  ---- |  0.00  0.00\n"
                        "\nClassical evaluation: 0.13 (white side)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nFinal evaluation:     "), std::string::npos);

    // Rows print value / 208 with two decimals, e.g. the material edge of a missing black queen.
    Board up("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
    const std::string t2 = uci::trace_evaluation(up.pos);
    char material[64];
    std::snprintf(material, sizeof material, "    Material |  ----  ---- |  ----  ---- | %5.2f %5.2f\n",
                  (2538 + 4) / 208.0, (2682 - 26) / 208.0);  // a queen on d1/d8 is worth (2538 + 4, 2682 - 26)
    EXPECT_NE(t2.find(material), std::string::npos) << t2;

    // The printed Total row and classical line follow the traced numbers.
    for (int i : {1, 3, 6, 17, 30}) {
        Board b(BenchFens[i]);
        eval::TermTable t;
        const Value v = eval::traced_classical_value(b.pos, t);
        const Score total = t.scores[eval::TermTotal][White];
        char row[96], line[96];
        std::snprintf(row, sizeof row, "\n       Total |  ----  ---- |  ----  ---- | %5.2f %5.2f\n",
                      score_mg(total) / 208.0, score_eg(total) / 208.0);
        std::snprintf(line, sizeof line, "\nClassical evaluation: %.2f (white side)\n",
                      (b.pos.side_to_move() == White ? v : -v) / 208.0);
        const std::string report = uci::trace_evaluation(b.pos);
        EXPECT_NE(report.find(row), std::string::npos) << BenchFens[i] << "\n" << report;
        EXPECT_NE(report.find(line), std::string::npos) << BenchFens[i] << "\n" << report;
    }

    Board check("rnbqkbnr/ppppp1pp/8/5p1Q/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 2");
    EXPECT_EQ(uci::trace_evaluation(check.pos), "Final evaluation: none (in check)");
}

TEST_F(ClassicalEval, PiecesGateRemovesPieceTerms) {
    Board b(BenchFens[1]);
    set_gates({false, true, true});
    const eval::TermTable t = trace_of(b.pos, 2);
    for (int term : {int(Knight), int(Bishop), int(Rook), int(Queen), int(eval::TermMobility), int(eval::TermPassed)})
        for (Color c : {White, Black})
            EXPECT_EQ(t.scores[term][c], ZeroScore) << term;
    EXPECT_NE(t.scores[Pawn][White], ZeroScore);  // recorded, though not counted
    EXPECT_NE(t.scores[King][White], ZeroScore);
    EXPECT_NE(t.scores[eval::TermThreat][Black], ZeroScore);

    set_gates({true, true, true});
    const Value full = eval::classical_value(b.pos);
    set_gates({false, true, true});
    EXPECT_NE(eval::classical_value(b.pos), full);
}

TEST_F(ClassicalEval, ImbalanceGate) {
    // Bishop pair against knights in a middlegame: imbalance 114 per the material table.
    Board b("r1bqk2r/pppp1ppp/2n2n2/4p3/4P3/3P1N2/PPP2PPP/RNBQKB1R w KQkq - 0 1");
    eval::MaterialRecord* e = eval::probe_material(b.pos, *b.worker.material_table);
    ASSERT_NE(e->imbalance, 0);
    const eval::TermTable on = trace_of(b.pos, 2);
    set_gates({true, true, false});
    const eval::TermTable off = trace_of(b.pos, 2);
    EXPECT_EQ(score_mg(on.scores[eval::TermTotal][White]) - score_mg(off.scores[eval::TermTotal][White]), e->imbalance);
    EXPECT_EQ(off.scores[eval::TermImbalance][White], on.scores[eval::TermImbalance][White]);
}

TEST_F(ClassicalEval, WinnableCorrectionDependsOnStyleAndGate) {
    // No pawns, kings on a 3-by-3 diagonal, no infiltration: the winnable sum is 0,
    // so the neutral style applies c = -110; any other style adds 1 and skips it.
    Board b("8/7k/8/8/4K3/8/8/1B1R2r1 w - - 0 1");
    const eval::TermTable neutral = trace_of(b.pos, 2);
    const int mg_before =
        score_mg(neutral.scores[eval::TermTotal][White]) - score_mg(neutral.scores[eval::TermWinnable][White]);
    const int u = score_mg(neutral.scores[eval::TermWinnable][White]);
    EXPECT_EQ(u, (mg_before > 0 ? 1 : -1) * std::max(-60, -std::abs(mg_before)));
    ASSERT_NE(u, 0);

    const eval::TermTable other = trace_of(b.pos, 6);
    EXPECT_EQ(score_mg(other.scores[eval::TermWinnable][White]), 0);

    set_gates({true, false, true});
    const eval::TermTable gated = trace_of(b.pos, 2);
    EXPECT_EQ(score_mg(gated.scores[eval::TermTotal][White]), mg_before);
}

TEST_F(ClassicalEval, StyleDampsByTheRule50Counter) {
    Board b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 40 21");
    b.worker.style_code = 2;
    EXPECT_EQ(eval::classical_value(b.pos), 28);
    b.worker.style_code = 6;
    EXPECT_EQ(eval::classical_value(b.pos), 28 * 60 / 100);
}

TEST_F(ClassicalEval, BishopXRayOnKingRingOnlyOutsideTheNeutralStyle) {
    // The knight on d4 blocks the bishop, but through pawns alone it reaches f6 and g7.
    Board b("6k1/8/8/8/3n4/8/1B6/4K3 w - - 0 1");
    const Score neutral = trace_of(b.pos, 2).scores[Bishop][White];
    const Score other = trace_of(b.pos, 6).scores[Bishop][White];
    EXPECT_EQ(other - neutral, score_pack(24, 0));
}

TEST_F(ClassicalEval, TermRowsOfSmallPositions) {
    struct Case {
        const char* fen;
        int term;
        int mg, eg;
    };
    // The black knight on h8 (or a8) only keeps the material away from the specialised endgames.
    const Case cases[] = {
        {"n3k3/8/8/8/8/8/7P/R3K3 w - - 0 1", Rook, 48, 27},        // open file
        {"4k3/p7/8/8/8/8/8/R3K2n w - - 0 1", Rook, 19, 7},         // semi-open file
        {"n3k3/8/8/8/8/8/7P/4K2R w K - 0 1", Rook, -55, -13},      // trapped, castling still possible
        {"n3k3/8/8/8/8/8/7P/4K2R w - - 0 1", Rook, -110, -26},     // trapped, no castling right left
        {"n3k3/8/8/8/8/3P4/8/3R2K1 w - - 0 1", Rook, 16, 0},       // file meets the king ring
        {"3rk2n/8/8/3P4/3Q4/8/8/6K1 w - - 0 1", Queen, -56, -15},  // one piece between queen and rook
        {"3rk2n/8/8/8/3Q4/8/8/6K1 w - - 0 1", Queen, 0, 0},
        // Outpost on the b-file with no targets: (-7, 36), king protector 5 * (8, 9).
        {"6kn/8/8/1N6/P7/8/8/6K1 w - - 0 1", Knight, -47, -9},
        // Central outpost (56, 34), king protector 4 * (8, 9).
        {"6kn/8/8/3N4/2P5/8/8/6K1 w - - 0 1", Knight, 24, -2},
        // Reaches b5 (31, 22), behind the c4 pawn (18, 3), king protector 4 * (8, 9).
        {"6kn/8/8/8/2P5/2N5/8/6K1 w - - 0 1", Knight, 17, -11},
        // Rook on an undefended knight (37, 68), hanging (69, 36).
        {"7k/p7/8/3n4/8/8/7P/K2R4 w - - 0 1", eval::TermThreat, 106, 104},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const Score s = trace_of(b.pos, 2).scores[c.term][White];
        EXPECT_EQ(score_mg(s), c.mg) << c.fen;
        EXPECT_EQ(score_eg(s), c.eg) << c.fen;
    }
}

TEST_F(ClassicalEval, ScaleFactorOfTheStrongSide) {
    struct Case {
        const char* fen;
        int sf;
    };
    const Case cases[] = {
        // Opposite bishops alone: 18 + 4 * two passed pawns, pawns on both flanks.
        {"8/7p/4k3/8/8/2B1K3/PP6/5b2 w - - 0 1", 26},
        // Opposite bishops with rooks: 22 + 3 * five white pieces.
        {"r7/7p/4k3/8/8/2B1K3/PP6/R4b2 w - - 0 1", 37},
        // Rooks only, one pawn more on one flank, the weak king touching its pawn: 36 - 4.
        {"4r1k1/6pp/8/8/8/8/5PPP/4R1K1 w - - 0 1", 32},
        // A lone queen against rook and knight: 37 + 3 * one knight, pawns on both flanks.
        {"r3k1n1/p6p/8/8/8/8/P6P/3QK3 w - - 0 1", 40},
        // Otherwise min(64, 36 + 7 * pawns) - 8 with pawns on one flank only.
        {"4k3/5ppp/8/8/8/8/4PPPP/3RK3 w - - 0 1", 56},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const eval::TermTable t = trace_of(b.pos, 2);
        const Score total = t.scores[eval::TermTotal][White], winnable = t.scores[eval::TermWinnable][White];
        ASSERT_EQ(score_mg(winnable), 0) << c.fen;  // no winnable correction in these
        const int eg = score_eg(total) - score_eg(winnable);
        ASSERT_GT(eg, 0) << c.fen;
        EXPECT_EQ(score_eg(total), eg * c.sf / 64) << c.fen;
    }
}

TEST_F(ClassicalEval, CorneredBishopInChess960) {
    auto bishops = [](const char* fen, bool chess960) {
        Board b(fen, chess960);
        return trace_of(b.pos, 2).scores[Bishop][White];
    };
    // a1 bishop behind b2: square in front of the pawn occupied, an own pawn on c3, or neither.
    // The c3 pawn also adds one own pawn on the bishop's colour, (3, 7).
    const char* blocked = "6kr/8/8/8/8/1N6/1P6/B5K1 w - - 0 1";
    const char* chain = "6kr/8/8/8/8/2P5/1P6/B5K1 w - - 0 1";
    const char* alone = "6kr/8/8/8/8/8/1P6/B5K1 w - - 0 1";
    EXPECT_EQ(bishops(blocked, true) - bishops(blocked, false), -score_pack(200, 200));
    EXPECT_EQ(bishops(chain, true) - bishops(chain, false), -score_pack(100, 100));
    EXPECT_EQ(bishops(alone, true) - bishops(alone, false), -score_pack(50, 50));
    EXPECT_EQ(bishops(chain, false) - bishops(alone, false), -score_pack(3, 7));
}

TEST_F(ClassicalEval, LazyExits) {
    // White is a queen and two rooks up with pawns on the board.
    Board b("4k3/pppppppp/8/8/8/8/PPPPPPPP/RR1QK3 w - - 0 1");
    const eval::TermTable neutral = trace_of(b.pos, 2);  // first exit: nothing after the pawns
    for (int term : {int(Knight), int(Rook), int(Queen), int(eval::TermMobility), int(King), int(eval::TermThreat),
                     int(eval::TermSpace)})
        EXPECT_EQ(neutral.scores[term][White], ZeroScore) << term;

    const eval::TermTable other = trace_of(b.pos, 6);  // second exit only: no threats or space
    EXPECT_NE(other.scores[eval::TermMobility][White], ZeroScore);
    EXPECT_NE(other.scores[King][White], ZeroScore);
    EXPECT_EQ(other.scores[eval::TermThreat][White], ZeroScore);
    EXPECT_EQ(other.scores[eval::TermSpace][White], ZeroScore);

    // The shallow-node flag enables the first exit in any style.
    b.worker.style_code = 2;
    const Value lazy = eval::classical_value(b.pos);
    b.worker.style_code = 6;
    const Value deep = eval::classical_value(b.pos);
    b.pos.shallow_node = true;
    EXPECT_EQ(eval::classical_value(b.pos), lazy);
    EXPECT_NE(deep, lazy);
}

TEST_F(ClassicalEval, PassedPawnTerms) {
    struct Case {
        const char* fen;
        int mg, eg;
    };
    const Case cases[] = {
        // Relative rank 3 on the b-file: rank bonus (15, 31) minus the file term (11, 8).
        {"7n/8/8/8/8/1P6/8/2K4k w - - 0 1", 4, 23},
        // Relative rank 7: (277, 260), king distances (19 * 5 / 4 - 2 * 5) * 17 in the endgame,
        // no second king term, a free path k = 35: (595, 595).
        {"7n/P7/8/8/8/8/8/2K4k w - - 0 1", 872, 1076},
    };
    for (const Case& c : cases) {
        Board b(c.fen);
        const Score s = trace_of(b.pos, 2).scores[eval::TermPassed][White];
        EXPECT_EQ(score_mg(s), c.mg) << c.fen;
        EXPECT_EQ(score_eg(s), c.eg) << c.fen;
    }
}

TEST_F(ClassicalEval, SpaceNeedsEnoughMaterial) {
    // Non-pawn material of 12221 (seven knights, two bishops, four rooks): no space term.
    Board low("rnb1k1nr/pppp1ppp/2n5/4p3/4P3/2NN1N2/PPPP1PPP/R1B1K1NR w KQkq - 0 1");
    ASSERT_EQ(low.pos.non_pawn_material(), 12221);
    const eval::TermTable t = trace_of(low.pos, 2);
    EXPECT_EQ(t.scores[eval::TermSpace][White], ZeroScore);
    EXPECT_EQ(t.scores[eval::TermSpace][Black], ZeroScore);

    Board start(BenchFens[0]);
    EXPECT_NE(trace_of(start.pos, 2).scores[eval::TermSpace][White], ZeroScore);
}

TEST_F(ClassicalEval, SafeCheckCombinations) {
    const Bitboard x = Bitboard(1) << 20, y = Bitboard(1) << 44, z = Bitboard(1) << 3;
    const Bitboard all = ~Bitboard(0);
    Bitboard attacks[PieceTypeSlots] = {};
    attacks[Rook] = x;
    attacks[Queen] = x | y;
    // One safe queen check left after the safe rook check on x: the second-square value.
    EXPECT_EQ(eval::check_danger(x | y, 0, 0, attacks, 0, all).danger, 1087 + 948);
    attacks[Rook] = 0;
    EXPECT_EQ(eval::check_danger(x | y, 0, 0, attacks, 0, all).danger, 1132);
    attacks[Queen] = y;
    EXPECT_EQ(eval::check_danger(x | y, 0, 0, attacks, 0, all).danger, 759);
    EXPECT_EQ(eval::check_danger(x | y, 0, 0, attacks, y, all).danger, 0);  // our queen covers it

    // Unsafe rook, bishop and knight checks are collected instead of counted.
    Bitboard others[PieceTypeSlots] = {};
    others[Rook] = x;
    others[Bishop] = y;
    others[Knight] = z;
    const eval::CheckDanger c = eval::check_danger(x, y, z, others, 0, 0);
    EXPECT_EQ(c.danger, 0);
    EXPECT_EQ(c.unsafe, x | y | z);
    EXPECT_EQ(eval::check_danger(x, y, z, others, 0, all).danger, 1087 + 639 + 803);
    others[Knight] = z | 1;
    EXPECT_EQ(eval::check_danger(x, y, z | 1, others, 0, all).danger, 1087 + 639 + 1292);
}

TEST_F(ClassicalEval, KingDangerThreshold) {
    EXPECT_EQ(eval::king_danger_penalty(100), ZeroScore);
    EXPECT_EQ(eval::king_danger_penalty(101), score_pack(2, 6));
    EXPECT_EQ(eval::king_danger_penalty(1000), score_pack(244, 62));
}

}  // namespace
}  // namespace orvane
