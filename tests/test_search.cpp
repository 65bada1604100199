// Search tests: reduction table, conversions, style classes, strength settings, mates found by depth searches,
// determinism.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/state_history.h"
#include "learning/learning.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "platform/platform.h"
#include "search/alpha_beta.h"
#include "search/iterative_deepening.h"
#include "search/quiescence.h"
#include "search/root.h"
#include "search/search_types.h"
#include "search/time_manager.h"
#include "search/tt.h"
#include "search/worker_pool.h"
#include "support/engine_options.h"
#include "uci/format.h"
#include "uci/options.h"
#include "uci/reporter.h"

using namespace orvane;
using namespace orvane::search;
using search::Pool;

namespace {

// The info lines that the front end writes for pv_report.
std::string info_text(const board::Position& pos, int depth, Value alpha, Value beta) {
    // pv_report gathers the values and write_info_lines turns them into text, so a check on this
    // string covers both steps.
    return uci::write_info_lines(pv_report(pos, depth, alpha, beta));
}

// One engine set-up for the whole file: options, one thread, classical evaluation.
class SearchTest : public testing::Test {
  protected:
    // GoogleTest calls this once, before the first test of the fixture. Options and pool are
    // global, so a test that changes an option has to put it back, or the next test inherits the
    // change.
    static void SetUpTestSuite() {
        test::use_classical_engine();
        uci::set_option("Hash", "16");
        search::resize_pool(1);
    }

    // Each test starts from a cleared table and cleared threads, so its result does not depend on
    // which tests ran before it.
    void SetUp() override { new_game(); }

    // Tests also call this between two searches, where entries left by the first would change or
    // shorten the second.
    static void new_game() {
        tt::clear();
        search::clear_threads();
    }

    // The values are copied out of the pool because the next search overwrites the root candidates
    // they come from.
    struct Result {
        Move best = NoMove;
        Value score = 0;
        int depth = 0;
        uint64_t nodes = 0;
        std::string output;
    };

    // Runs one go on the pool and waits for it; the engine's output is captured.
    static Result search(const std::string& fen, SearchLimits limits) {
        // The position is set up on the history's last record, so the history has to exist before
        // set_from_fen and goes to launch_search along with the position.
        auto states = std::make_unique<board::StateHistory>(1);
        board::Position pos;
        pos.set_from_fen(fen, false, &states->back(), Pool.main());
        limits.start_time = platform::now_ms();
        // Capturing begins before the launch because the search prints from its own thread and may
        // do so at once. It ends after the wait below; reading the text earlier would cut it
        // short.
        testing::internal::CaptureStdout();
        search::launch_search(pos, states, limits, false);
        Pool.main()->wait_until_idle();
        Result r;
        // The evaluation in use is announced before every search.
        for (std::string line : lines_of(testing::internal::GetCapturedStdout()))
            if (line.rfind("info string", 0) != 0)
                r.output += line + "\n";
        // The thread is idle by now, so its data can be read without a race. Index 0 is read
        // without a size check: a search has to leave at least one candidate, even for a root
        // without moves or after perft.
        const RootCandidate& c = Pool.main()->root_candidates[0];
        r.best = c.line[0];
        r.score = c.score;
        r.depth = Pool.main()->completed_depth;
        r.nodes = search::nodes_searched();
        return r;
    }

    static Result search_depth(const std::string& fen, int depth) {
        SearchLimits limits;
        limits.depth = depth;
        return search(fen, limits);
    }

    // An empty line in the middle is kept as an empty string, but the final line break adds no
    // extra entry: "a\n\n" gives "a" and "". The perft test counts on this.
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream is(text);
        for (std::string line; std::getline(is, line);)
            lines.push_back(line);
        return lines;
    }

    // "info depth D ", how an info line of depth D starts (built by appending:
    // g++ 12 misreads a text put in front of a number's digits on 32 bits).
    static std::string depth_prefix(int depth) {
        // The space at the end belongs to the prefix: without it, depth 1 would also match a line
        // that starts with "info depth 10".
        std::string text = "info depth ";
        text += std::to_string(depth);
        text += ' ';
        return text;
    }
};

}  // namespace

TEST(ReductionTable, EntriesFollowTheLogFormula) {
    init_reductions(1);
    EXPECT_EQ(ReductionTable[0], 0);
    EXPECT_EQ(ReductionTable[1], 0);
    EXPECT_EQ(ReductionTable[2], 17);
    EXPECT_EQ(ReductionTable[10], 51);
    EXPECT_EQ(ReductionTable[255], 122);
    // More threads reduce more.
    init_reductions(8);
    EXPECT_EQ(ReductionTable[10], 61);
    // The table is global, so it goes back to one thread here, both for the reduction() checks
    // below and for tests that search later.
    init_reductions(1);
    // reduction(): (r + 509) / 1024 plus one when not improving and r > 894.
    EXPECT_EQ(reduction(true, 1, 30), 0);
    // The two table entries are multiplied: 51 * 51 = 2601, and (2601 + 509) / 1024 = 3 in whole
    // numbers. The next check is not improving and 2601 is above 894, so it gives 4.
    EXPECT_EQ(reduction(true, 10, 10), (51 * 51 + 509) / 1024);
    EXPECT_EQ(reduction(false, 10, 10), (51 * 51 + 509) / 1024 + 1);
}

TEST(TableValues, MateAndTablebaseDistancesAreRelativeToTheNode) {
    // Inside the search a mate counts plies from the root, in the table from the stored node. A
    // mate 10 plies from the root, seen at ply 4, is 6 plies from the node. Reading at ply 4 adds
    // the 4 again, and ordinary scores such as 100 pass unchanged.
    EXPECT_EQ(to_table_value(MateValue - 10, 4), MateValue - 6);
    EXPECT_EQ(to_table_value(-MateValue + 10, 4), -MateValue + 6);
    EXPECT_EQ(to_table_value(100, 4), 100);
    EXPECT_EQ(from_table_value(MateValue - 6, 4, 0), MateValue - 10);
    // The marker for "no value" has to come back untouched; shifting it by the ply would turn it
    // into an ordinary-looking score.
    EXPECT_EQ(from_table_value(NoValue, 4, 0), NoValue);
    // A mate 30 plies away with 80 half-moves played could be spoilt by the fifty-move rule.
    EXPECT_EQ(from_table_value(MateValue - 30, 0, 80), 31753);
    EXPECT_EQ(from_table_value(-MateValue + 30, 0, 80), -31753);
    // With 80 half-moves played, 100 - 80 = 20 are left before the fifty-move rule. A mate in 19
    // plies still fits and stays exact, while the mate in 30 above does not and comes back as
    // 31753.
    EXPECT_EQ(from_table_value(MateValue - 19, 0, 80), MateValue - 19);
    // Tablebase wins are not affected by the counter.
    EXPECT_EQ(from_table_value(31600, 3, 99), 31597);
}

TEST(StyleState, ClassesByScore) {
    struct Case {
        Value v;
        int code, tight, loose;
    };
    // The scores sit on both sides of each border. The code changes between 30 and 31 and between
    // 72 and 73, the tight flag drops from 143 to 144 and the loose one from 289 to 290, with the
    // same borders for negative scores. The codes work as bits: 1 low, 2 middle, 4 high, so the
    // bands between them hold two bits, 3 and 6.
    const Case cases[] = {{-300, 1, 0, 0}, {-290, 1, 0, 0}, {-289, 1, 0, 1}, {-144, 1, 0, 1}, {-143, 1, 1, 1},
                          {-73, 1, 1, 1},  {-72, 3, 1, 1},  {-31, 3, 1, 1},  {-30, 2, 1, 1},  {0, 2, 1, 1},
                          {30, 2, 1, 1},   {31, 6, 1, 1},   {72, 6, 1, 1},   {73, 4, 1, 1},   {143, 4, 1, 1},
                          {144, 4, 0, 1},  {289, 4, 0, 1},  {290, 4, 0, 0}};
    for (const Case& c : cases) {
        StyleState s = style_for(c.v);
        EXPECT_EQ(s.style_code, c.code) << c.v;
        EXPECT_EQ(s.tight_balance, c.tight) << c.v;
        EXPECT_EQ(s.loose_balance, c.loose) << c.v;
    }
}

TEST(StrengthSettings, DepthLevelAndGatesFromElo) {
    EXPECT_EQ(strength_depth_for(1350), 4);
    EXPECT_EQ(strength_depth_for(2850), 33);
    EXPECT_EQ(elo_level_for(1350), 0);
    EXPECT_EQ(elo_level_for(2850), 20);

    test::DefaultOptions defaults;
    struct Case {
        const char* elo;
        bool limit;
        int depth;
        bool pieces, winnable, imbalance;
    };
    // The 2200 row has the limit off: the depth is then 0, meaning no cap, yet the gates still
    // follow the Elo number, as the imbalance gate stays closed there and opens at 2400.
    const Case cases[] = {{"1350", true, 4, false, false, false},
                          {"2000", true, 10, true, false, false},
                          {"2200", false, 0, true, true, false},
                          {"2400", true, 17, true, true, true},
                          {"2850", true, 33, true, true, true}};
    for (const Case& c : cases) {
        uci::set_option("UCI_Elo", c.elo);
        uci::set_option("UCI_LimitStrength", c.limit ? "true" : "false");
        // The checks read SearchSettings, not the options, so the options have to be published
        // after both are set.
        publish_settings();
        EXPECT_EQ(SearchSettings::strength_depth, c.depth) << c.elo;
        EXPECT_EQ(SearchSettings::elo_gate_pieces, c.pieces) << c.elo;
        EXPECT_EQ(SearchSettings::elo_gate_winnable, c.winnable) << c.elo;
        EXPECT_EQ(SearchSettings::elo_gate_imbalance, c.imbalance) << c.elo;
    }
    // The settings are static and outlive this test, so full strength is restored and published
    // again for the searches that follow.
    uci::set_option("UCI_Elo", "2850");
    uci::set_option("UCI_LimitStrength", "false");
    publish_settings();
}

TEST(WeakenedMove, ChoiceFollowsTheGeneratorAndThePush) {
    RootCandidates candidates;
    // The moves are just three distinct labels for the candidates; the choice depends on the
    // scores, listed from best to worst as the reference computation expects.
    const Move moves[3] = {make_move(SqE1, SqF1), make_move(SqE1, SqD1), make_move(SqE1, SqE1 + 8)};
    const Value scores[3] = {50, 40, -200};
    for (int i = 0; i < 3; ++i) {
        candidates.emplace_back(moves[i]);
        candidates.back().score = scores[i];
    }
    // Reference computation: delta = min(250, 126), weakness = 120 - 2 * 10.
    auto expected = [&](uint64_t s) {
        int best = -InfiniteValue;
        Move chosen = NoMove;
        for (int i = 0; i < 3; ++i) {
            // One xorshift step per line: the state moves on three times in all, in list order. A
            // draw skipped or added in weakened_choice would show up as a different final state.
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            uint32_t r = uint32_t(s) * 1332534557u;
            // The weakness here is 120 - 2 * 10 = 100. The first line gets a push of 0 to 97 and
            // ends between 50 and 147; the last starts from 250 * 100 / 128 = 195 and ends between
            // -5 and 92. The ranges overlap, so even the worst line can win.
            uint32_t push = (uint32_t(50 - scores[i]) * 100u + 126u * (r % 100u)) / 128u;
            // With >= a tie goes to the later line, and weakened_choice has to break ties the same
            // way for the moves to agree.
            if (scores[i] + int(push) >= best) {
                best = scores[i] + int(push);
                chosen = moves[i];
            }
        }
        return std::make_pair(chosen, s);
    };
    int seen[3] = {0, 0, 0};
    // Seeds start at 1 because xorshift never leaves a state of zero. Multiplying by an odd
    // constant keeps the state nonzero for each of these seeds.
    for (uint64_t seed = 1; seed < 200; ++seed) {
        uint64_t state = seed * 0x9E3779B97F4A7C15ULL;
        auto [move, next] = expected(state);
        // This call advances the state in place, so the expected result has to be computed before
        // it.
        EXPECT_EQ(weakened_choice(candidates, 10, 3, state), move);
        EXPECT_EQ(state, next);
        for (int i = 0; i < 3; ++i)
            seen[i] += move == moves[i];
    }
    // The random push spreads the choice over the lines, the best one most often.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST_F(SearchTest, MatesAreFoundAtTheirDistance) {
    struct Case {
        const char* fen;
        int depth;
        const char* score;
        const char* best;  // empty: several moves mate equally fast
    };
    // Scores are from the side to move, hence "mate -1" for the side being mated. A mate in n
    // takes 2n - 1 plies, 9 for the mate in 5, and each depth lies beyond that. The last row is
    // the first position with the other side to move, which has no forced mate.
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 4, "mate 1", "d1d8"},
        {"7k/R7/8/8/8/8/8/1R4K1 b - - 0 1", 4, "mate -1", "h8g8"},
        {"1k6/8/2K5/8/8/8/8/7R w - - 0 1", 12, "mate 2", ""},
        {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 12, "mate 2", "d5f6"},
        {"8/7k/8/8/8/8/8/RR4K1 w - - 0 1", 12, "mate 3", ""},
        {"r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 1", 12, "mate 3", "f8c5"},
        {"8/8/7k/8/8/8/8/RR4K1 w - - 0 1", 16, "mate 4", ""},
        {"8/8/8/8/8/8/k7/2Q1K3 w - - 0 1", 18, "mate 5", ""},
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 b - - 0 1", 4, "cp", ""},
    };
    for (const Case& c : cases) {
        Result r = search_depth(c.fen, c.depth);
        const std::string score = uci::format_score(r.score);
        // Without a mate the number depends on the evaluation, so just the kind of score is
        // checked.
        if (std::string(c.score) == "cp")
            EXPECT_EQ(score.rfind("cp ", 0), 0u) << c.fen << " " << score;
        else
            EXPECT_EQ(score, c.score) << c.fen;
        if (*c.best) {
            EXPECT_EQ(board::format_move(r.best, false), c.best) << c.fen;
        }
    }
}

TEST_F(SearchTest, MateLimitStopsAtTheFirstShortEnoughMate) {
    SearchLimits limits;
    // No depth or clock is set here, so the mate limit has to end the search. A mate in 3 takes 5
    // plies, and the bound of 8 below shows that deepening stopped soon after finding it.
    limits.mate = 3;
    Result r = search("r1b1kb1r/pppp1ppp/5q2/4n3/3KP3/2N3PN/PPP4P/R1BQ1B1R b kq - 0 1", limits);
    EXPECT_EQ(uci::format_score(r.score), "mate 3");
    EXPECT_LE(r.depth, 8);
}

// Calls the search directly on the main thread's frames at a given ply.
TEST_F(SearchTest, PlyLimitDrawsAndOpeningVarietyAtTheLeaves) {
    // The pool is idle, so the test may use the main thread's frames and statistics from its own
    // thread.
    search::MainThread& main = *Pool.main();
    board::StateHistory states(1);
    board::Position pos;
    // 14 pawns, roughly level: the variety bonus applies.
    pos.set_from_fen("r1bqkb1r/pppp1ppp/2n2n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 4 4", false, &states.back(),
                     &main);
    // Five plies past the root frame, so looking back at earlier frames stays inside the array.
    SearchFrame* ss = main.frames + FramesBeforeRoot + 5;
    // Calling the search directly skips the usual start of a search, so each frame gets a valid
    // follow-up table and no previous move here.
    for (SearchFrame* f = main.frames; f < main.frames + FrameCount; ++f) {
        f->follow_up = sentinel_follow_up(main.stats);
        f->move_played = NoMove;
    }

    // Beyond ply 245 the search returns the static evaluation.
    ss->ply = MaxPly;
    EXPECT_EQ(alpha_beta<ScoutNode>(pos, ss, -200, -199, 5, false), nnue::evaluate_position(pos));
    EXPECT_EQ(quiesce<ScoutNode>(pos, ss, -200, -199, 0), nnue::evaluate_position(pos));

    // A draw by rule inside the tree scores +-1 by node parity in the main
    // search and exactly 0 in the quiescence search.
    board::StateHistory drawn_states(1);
    board::Position drawn;
    // The half-move clock of 100 makes this a draw by the fifty-move rule, although White is a
    // pawn up.
    drawn.set_from_fen("8/8/4k3/8/8/4K3/4P3/8 w - - 100 80", false, &drawn_states.back(), &main);
    // The ply goes back to a normal value; left at MaxPly, the calls would test the ply limit
    // again instead of the draw.
    ss->ply = 5;
    const Value v = alpha_beta<ScoutNode>(drawn, ss, -50, -49, 4, false);
    EXPECT_TRUE(v == 1 || v == -1) << v;
    EXPECT_EQ(quiesce<ScoutNode>(drawn, ss, -50, -49, 0), 0);

    Move line[MaxPly + 1];
    // The principal-node calls below report their line through this pointer, so it has to refer to
    // an array with room for the deepest line.
    ss->pv_buffer = line;
    ss->ply = 5;
    SearchSettings::opening_variety = 0;
    // The calls above may have stored this position, and a stored value would hide what the
    // quiescence search computes itself.
    new_game();
    const Value plain = quiesce<PrincipalNode>(pos, ss, -InfiniteValue, InfiniteValue, 0);
    ASSERT_GE(plain, -20);
    bool changed = false;
    SearchSettings::opening_variety = 10;
    for (int i = 0; i < 20; ++i) {
        // Without clearing, later rounds could return the value stored by the first one and the
        // bonus would not vary.
        new_game();
        const Value varied = quiesce<PrincipalNode>(pos, ss, -InfiniteValue, InfiniteValue, 0);
        EXPECT_GE(varied, plain);
        EXPECT_LE(varied, plain + 10);
        // The bonus lies between 0 and 10 and may be 0 in any one round, so it is enough that one
        // of the 20 rounds differs from the plain value.
        changed |= varied != plain;
    }
    EXPECT_TRUE(changed);
    SearchSettings::opening_variety = 0;
}

TEST_F(SearchTest, LimitedStrengthSearchesFourLinesToItsDepth) {
    uci::set_option("UCI_LimitStrength", "true");
    uci::set_option("UCI_Elo", "1350");
    Result r = search_depth("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3", 20);
    // The options are restored before the checks, as the result is already copied and later tests
    // need full strength.
    uci::set_option("UCI_LimitStrength", "false");
    uci::set_option("UCI_Elo", "2850");
    // The depth for 1350 is 4, which overrides the 20 asked for.
    EXPECT_EQ(r.depth, 4);
    EXPECT_NE(r.output.find("info depth 4 "), std::string::npos);
    EXPECT_EQ(r.output.find("info depth 5 "), std::string::npos);
    // Four lines were searched, though the output shows the one of "MultiPV".
    const RootCandidates& c = Pool.main()->root_candidates;
    // A line not reached in the last iteration may have just its previous score, so either score
    // counts as searched. Moves that were never searched have both at -InfiniteValue.
    int searched = 0;
    for (const RootCandidate& rc : c)
        searched += rc.score != -InfiniteValue || rc.previous_score != -InfiniteValue;
    EXPECT_GE(searched, 4);
    EXPECT_EQ(r.output.find(" multipv 2 "), std::string::npos);
}

TEST_F(SearchTest, SingleLegalMoveUnderClockStopsEarly) {
    SearchLimits limits;
    // A thousand seconds for each side: with that much time a low depth cannot come from the clock
    // running out, so it shows the early stop for a forced move.
    limits.time[White] = limits.time[Black] = 1000000;
    // The king has one square to go to.
    Result r = search("6k1/pppppppp/8/8/8/8/r7/7K w - - 0 1", limits);
    EXPECT_EQ(board::format_move(r.best, false), "h1g1");
    EXPECT_LT(r.depth, 15);
}

TEST_F(SearchTest, InfoLinesShowUnsearchedLinesAndBounds) {
    search::MainThread& main = *Pool.main();
    board::StateHistory states(1);
    // The root is filled by hand and no search runs, so each number in the expected text is known
    // beforehand.
    main.root_position.set_from_fen(board::StartFen, false, &states.back(), &main);
    const char* moves[3] = {"e2e4", "d2d4", "g1f3"};
    main.root_candidates.clear();
    for (const char* m : moves)
        main.root_candidates.emplace_back(board::parse_move(main.root_position, m));
    // Scores print as hundredths of a pawn, with 208 internal units to 100: this gives "cp 100",
    // and the 104 below gives "cp 50".
    main.root_candidates[0].score = 208;
    main.root_candidates[0].sel_depth_reached = 7;
    // The candidate's line already begins with its own move, so the push makes it "e2e4 a2a3". The
    // move is parsed in the root position and serves as text, not as a legal reply.
    main.root_candidates[0].line.push_back(board::parse_move(main.root_position, "a2a3"));
    main.root_candidates[1].previous_score = 104;
    main.pv_index = 0;
    main.nodes_count = 5000;
    uci::set_option("MultiPV", "3");
    Time.start_time = platform::now_ms();  // no " hashfull " in the first second

    const std::string number = "[0-9]+";
    const std::string tail = " nodes 5000 nps " + number + " tbhits 0 time " + number + " pv ";
    // regex_match has to fit the whole text, so the depth 1 check also proves that a single line
    // comes out and that no line break follows it.
    auto matches = [&](const std::string& text, const std::string& pattern) {
        return std::regex_match(text, std::regex(pattern));
    };
    // Depth 1: candidates not searched yet are left out, except the first.
    EXPECT_TRUE(matches(info_text(main.root_position, 1, -InfiniteValue, InfiniteValue),
                        "info depth 1 seldepth 7 multipv 1 score cp 100" + tail + "e2e4 a2a3"));
    // Later: unsearched lines show depth - 1 and their previous score (0 when none);
    // a score at beta is marked on the line of pv_index only.
    std::vector<std::string> lines = lines_of(info_text(main.root_position, 5, 0, 208));
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(matches(lines[0], "info depth 5 seldepth 7 multipv 1 score cp 100 lowerbound" + tail + "e2e4 a2a3"))
        << lines[0];
    EXPECT_TRUE(matches(lines[1], "info depth 4 seldepth 0 multipv 2 score cp 50" + tail + "d2d4")) << lines[1];
    EXPECT_TRUE(matches(lines[2], "info depth 4 seldepth 0 multipv 3 score cp 0" + tail + "g1f3")) << lines[2];
    // The score of 208 now equals alpha instead of beta, so the same line is marked as an upper
    // bound.
    lines = lines_of(info_text(main.root_position, 5, 208, 400));
    EXPECT_NE(lines[0].find(" cp 100 upperbound nodes"), std::string::npos) << lines[0];

    uci::set_option("UCI_ShowWDL", "true");
    lines = lines_of(info_text(main.root_position, 5, -InfiniteValue, InfiniteValue));
    EXPECT_NE(lines[0].find(" score cp 100" + uci::format_wdl(208, 0) + " nodes"), std::string::npos) << lines[0];
    uci::set_option("UCI_ShowWDL", "false");
    uci::set_option("MultiPV", "1");
    // Three candidates are still in the list; the option alone cuts the output to one line.
    EXPECT_EQ(lines_of(info_text(main.root_position, 5, -InfiniteValue, InfiniteValue)).size(), 1u);
}

TEST_F(SearchTest, LearningRecordsSearchesDeeperThanFourPlies) {
    learning::learning_mode = learning::LearningMode::Standard;
    learning::clear_store();
    learning::game_learning_saved = false;
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    search_depth(fen, 4);
    // Depth 4 is the last depth that leaves no record, and the search to depth 5 below makes the
    // first.
    EXPECT_EQ(learning::position_count(), 0u);
    Result r = search_depth(fen, 5);
    // Learning is switched off before the ASSERT, which would leave the test on failure and let
    // later searches record as well.
    learning::learning_mode = learning::LearningMode::Off;
    ASSERT_EQ(learning::position_count(), 1u);
    // Taking the first entry is valid because the line above has made sure that there is exactly
    // one.
    const learning::PositionExperience& e = learning::Store.positions.begin()->second;
    EXPECT_EQ(e.best.depth, 5);
    EXPECT_EQ(e.best.move, r.best);
    EXPECT_EQ(e.best.score, r.score);
    learning::clear_store();
}

TEST_F(SearchTest, SingleThreadNodeCountIsRepeatable) {
    const char* fen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
    Result first = search_depth(fen, 9);
    // Both searches have to start from the same cleared state; with the table still filled, the
    // second would visit fewer nodes.
    new_game();
    Result second = search_depth(fen, 9);
    // A lower bound, so that two searches that did almost nothing do not pass as repeatable.
    EXPECT_GT(first.nodes, 1000u);
    EXPECT_EQ(first.nodes, second.nodes);
    EXPECT_EQ(first.best, second.best);
    EXPECT_EQ(first.score, second.score);
    EXPECT_EQ(first.depth, 9);
}

TEST_F(SearchTest, InfoLinesAndBestMoveText) {
    Result r = search_depth(board::StartFen, 3);
    std::vector<std::string> lines = lines_of(r.output);
    // One line for each of the three depths plus the best move.
    ASSERT_EQ(lines.size(), 4u) << r.output;
    const std::regex info(
        "info depth ([123]) seldepth [0-9]+ multipv 1 score cp -?[0-9]+ nodes [0-9]+ nps [0-9]+ tbhits 0 time [0-9]+ "
        "pv( [a-h][1-8][a-h][1-8])+");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], info)) << lines[i];
        EXPECT_EQ(lines[i].rfind(depth_prefix(i + 1), 0), 0u) << lines[i];
    }
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("bestmove [a-h][1-8][a-h][1-8]( ponder [a-h][1-8][a-h][1-8])?")))
        << lines[3];
}

TEST_F(SearchTest, RootWithoutMovesReportsDepthZero) {
    struct Case {
        const char* fen;
        const char* info;
    };
    // The first king is checkmated and the second stalemated: both have no move, and the score
    // alone tells them apart.
    const Case cases[] = {{"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},
                          {"7k/8/6QK/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"}};
    for (const Case& c : cases) {
        Result r = search_depth(c.fen, 5);
        // The whole output is compared, so any further line would fail too.
        EXPECT_EQ(r.output, std::string(c.info) + "\nbestmove (none)\n") << c.fen;
    }
}

TEST_F(SearchTest, SearchmovesRestrictsTheRoot) {
    SearchLimits limits;
    limits.depth = 4;
    auto states = std::make_unique<board::StateHistory>(1);
    board::Position pos;
    // This position is needed just to parse the move; search() sets up its own from the same text.
    pos.set_from_fen(board::StartFen, false, &states->back(), Pool.main());
    limits.searchmoves.push_back(board::parse_move(pos, "a2a3"));
    Result r = search(board::StartFen, limits);
    EXPECT_EQ(board::format_move(r.best, false), "a2a3");
    EXPECT_EQ(Pool.main()->root_candidates.size(), 1u);

    // NoMove matches no legal move, so the root is left without candidates. The side to move is
    // not in check, which is why the score is 0 and not a mate.
    limits.searchmoves = {NoMove};
    r = search(board::StartFen, limits);
    EXPECT_EQ(r.output, "info depth 0 score cp 0\nbestmove (none)\n");
}

TEST_F(SearchTest, MultiPvPrintsOneLinePerCandidate) {
    uci::set_option("MultiPV", "3");
    // Two legal moves only: the king in the corner.
    Result r = search_depth("7k/7p/8/8/8/8/8/4K1R1 b - - 0 1", 3);
    uci::set_option("MultiPV", "1");
    std::vector<std::string> lines = lines_of(r.output);
    // Indexed by depth, so entry 0 stays unused.
    int per_depth[4] = {0, 0, 0, 0};
    for (const std::string& l : lines)
        for (int d = 1; d <= 3; ++d)
            if (l.rfind(depth_prefix(d), 0) == 0)
                per_depth[d]++;
    // Three lines were asked for but there are two legal moves, so the number of lines is cut to
    // two.
    EXPECT_EQ(per_depth[2], 2) << r.output;
    EXPECT_EQ(per_depth[3], 2) << r.output;
    EXPECT_NE(r.output.find(" multipv 2 "), std::string::npos);
    EXPECT_EQ(r.output.find(" multipv 3 "), std::string::npos);
}

TEST_F(SearchTest, PerftPrintsRootMovesAndTotal) {
    SearchLimits limits;
    limits.perft = 1;
    Result r = search(board::StartFen, limits);
    std::vector<std::string> lines = lines_of(r.output);
    // Twenty root moves, an empty line, the total and another empty line make 23.
    ASSERT_EQ(lines.size(), 23u);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex("[a-h][1-8][a-h][1-8]: 1"))) << lines[i];
    EXPECT_EQ(lines[20], "");
    EXPECT_EQ(lines[21], "Nodes searched: 20");
    EXPECT_EQ(lines[22], "");
}

namespace {

// What a capturing reporter saw; the search thread writes it, the test reads
// it after the pool is idle.
struct Captured {
    std::vector<PvReport> reports;
    std::vector<Move> best;
    std::vector<std::pair<Move, uint64_t>> perft;
    std::vector<Value> no_move;
    uint64_t perft_total = 0;
    int totals = 0;
};
// The reporter lambdas below capture nothing and reach their results through this object.
Captured captured;

}  // namespace

// The search reports values through the reporter: one report per finished
// depth, one best move that heads the last line, perft counts per root move
// and the total, and the score of a root without moves.
TEST_F(SearchTest, ReporterReceivesEveryReport) {
    // The reporter is global. It is kept here and put back at the end, so that later tests get
    // printed output again.
    const Reporter saved = Report;
    captured = {};
    Report.pv_lines = [](const PvReport& r) { captured.reports.push_back(r); };
    Report.best_move = [](Move best, bool, Move, bool) { captured.best.push_back(best); };
    Report.perft_move = [](Move m, uint64_t n, bool) { captured.perft.emplace_back(m, n); };
    Report.perft_total = [](uint64_t total, bool stopped) {
        captured.perft_total = total;
        // A stopped perft would add 100, so a final value of 1 proves both a single total and a
        // complete run.
        captured.totals += stopped ? 100 : 1;
    };
    Report.no_move = [](Value v) { captured.no_move.push_back(v); };

    const Result r = search_depth(board::StartFen, 4);
    EXPECT_EQ(r.output, "");  // nothing printed past the reporter
    ASSERT_EQ(captured.reports.size(), 4u);
    for (size_t i = 0; i < captured.reports.size(); ++i) {
        ASSERT_EQ(captured.reports[i].lines.size(), 1u);
        EXPECT_EQ(captured.reports[i].lines[0].depth, int(i + 1));
    }
    ASSERT_EQ(captured.best.size(), 1u);
    EXPECT_EQ(captured.best[0], captured.reports.back().lines[0].pv[0]);
    EXPECT_EQ(captured.best[0], r.best);

    SearchLimits perft;
    perft.perft = 2;
    search(board::StartFen, perft);
    EXPECT_EQ(captured.perft.size(), 20u);
    // Each of the 20 first moves has 20 replies, and 20 * 20 = 400.
    EXPECT_EQ(captured.perft_total, 400u);
    EXPECT_EQ(captured.totals, 1);
    EXPECT_EQ(captured.best.size(), 1u);  // perft gives no best move

    // Checkmated: the no-move score, then the best move (none).
    search_depth("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 3);
    // The side to move is mated at the root itself, at ply 0, so the score is the full mate value
    // without any distance taken off.
    EXPECT_EQ(captured.no_move, std::vector<Value>{-MateValue});
    // A root without moves still reports a best move, which brings the count from 1 to 2.
    EXPECT_EQ(captured.best.size(), 2u);
    Report = saved;
}
