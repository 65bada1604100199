// Ranking of the root moves by the tablebases and the probe limits of the search.
#include "search/root_ranking.h"

#include <algorithm>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "tablebases/settings.h"

namespace orvane::search {

// Ranks the root moves from the tablebases and settles whether the search itself may still probe.
// Candidates are played, probed from the opponent's side, negated and taken back, first through
// DTZ and, if that fails, through WDL. A failed pass can leave some ranks written, so the next
// pass overwrites them, or they are zeroed when both fail. The probe globals are rewritten on each
// call, which therefore has to come before the search that reads them.
void rank_root_candidates(board::Position& pos, search::RootCandidates& candidates) {
    tablebases::init_pending_tablebases();  // no search runs here
    root_in_tablebases = false;
    count_fifty_moves = tablebases::UserSettings.fifty_move_rule;
    probe_depth_limit = int(tablebases::UserSettings.probe_depth);
    probe_piece_limit = int(tablebases::UserSettings.probe_limit);
    if (probe_piece_limit > tablebases::largest_table_pieces) {
        probe_piece_limit = tablebases::largest_table_pieces;
        probe_depth_limit = 0;
    }

    bool dtz_ok = false;
    if (!candidates.empty() && probe_piece_limit >= board::popcount(pos.pieces()) && pos.castling_rights() == 0) {
        dtz_ok = rank_by_dtz(pos, candidates);
        root_in_tablebases = dtz_ok || rank_by_wdl(pos, candidates);
    }

    if (root_in_tablebases) {
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [](const search::RootCandidate& a, const search::RootCandidate& b) { return a.tb_rank > b.tb_rank; });
        // Only a win known from WDL alone keeps probing on, since WDL ranks do not show which
        // winning move makes progress.
        if (dtz_ok || candidates[0].tb_score <= 0)
            probe_piece_limit = 0;
    } else
        for (search::RootCandidate& c : candidates)
            c.tb_rank = 0;
}

bool rank_by_dtz(board::Position& pos, search::RootCandidates& candidates) {
    int cnt50 = pos.halfmove_clock();
    bool rep = pos.repeated_since_reset();
    int bound = tablebases::UserSettings.fifty_move_rule ? 900 : 1;
    board::PositionState record;

    for (search::RootCandidate& c : candidates) {
        Move m = c.move();
        tablebases::ProbeStatus status = tablebases::ProbeOk;
        int dtz;
        pos.apply_move(m, record);
        if (pos.halfmove_clock() == 0)
            dtz = tablebases::zeroing_dtz(-tablebases::probe_wdl_position(pos, status));
        else {
            dtz = -tablebases::probe_dtz_position(pos, status);
            // The probe counts from the position after the move, so the move adds one ply away
            // from zero: 4 becomes 5, -4 becomes -5.
            dtz = dtz > 0 ? dtz + 1 : dtz < 0 ? dtz - 1 : dtz;
        }
        // A checkmating move ends the game at once, so its distance is 1.
        if (pos.in_check() && dtz == 2 && board::LegalMoveList(pos).size() == 0)
            dtz = 1;
        pos.retract_move(m);
        if (status == tablebases::ProbeFailed)
            return false;

        // With 90 on the clock, dtz 5 keeps the full 1000, while dtz 20 gives 1000 - 110 = 890. A
        // repetition also denies a win the full rank.
        int r = dtz > 0   ? (dtz + cnt50 <= 99 && !rep ? RankUnit : RankUnit - (dtz + cnt50))
                : dtz < 0 ? (-dtz * 2 + cnt50 < 100 ? -RankUnit : -RankUnit + (-dtz + cnt50))
                          : 0;
        c.tb_rank = r;
        // Under the fifty-move rule 890 misses the bound of 900 and scores 90 * PawnValueEg / 200;
        // without it the bound is 1, so any positive rank is a win.
        c.tb_score = r >= bound   ? TablebaseWinValue
                     : r > 0      ? std::max(3, r - 800) * PawnValueEg / 200
                     : r == 0     ? 0
                     : r > -bound ? std::min(-3, r + 800) * PawnValueEg / 200
                                  : -TablebaseWinValue;
    }
    return true;
}

bool rank_by_wdl(board::Position& pos, search::RootCandidates& candidates) {
    static constexpr int RankOf[5] = {-RankUnit, -RankUnit + 101, 0, RankUnit - 101, RankUnit};
    static constexpr int ScoreOf[5] = {-TablebaseWinValue, -2, 0, 2, TablebaseWinValue};
    bool rule50 = tablebases::UserSettings.fifty_move_rule;
    board::PositionState record;

    for (search::RootCandidate& c : candidates) {
        Move m = c.move();
        tablebases::ProbeStatus status = tablebases::ProbeOk;
        pos.apply_move(m, record);
        int w = -tablebases::probe_wdl_position(pos, status);
        pos.retract_move(m);
        if (status == tablebases::ProbeFailed)
            return false;
        c.tb_rank = RankOf[w + 2];
        // Only the score changes here: w = 1 keeps its rank of 899 but reports a full win.
        if (!rule50)
            w = w > 0 ? tablebases::ResultWin : w < 0 ? tablebases::ResultLoss : tablebases::ResultDraw;
        c.tb_score = ScoreOf[w + 2];
    }
    return true;
}

}  // namespace orvane::search
