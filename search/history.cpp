// Per-thread move-ordering statistics: reset and the update rules applied after each node.
#include "search/history.h"

#include <cstring>

#include "search/search_types.h"

namespace orvane::search {

void clear_history(HistoryTables& h, bool zero_filled) {
    if (!zero_filled)
        std::memset(static_cast<void*>(&h), 0, sizeof(h));
    static_assert(NoMove == 0, "reply moves are cleared to NoMove by zeroing");
    // Frames without a real previous move read these: below the 0 threshold of
    // the follow-up pruning rules.
    for (int c = 0; c < 2; ++c)
        for (int cap = 0; cap < 2; ++cap)
            for (auto& row : h.follow_ups[c][cap][NoPiece][SqA1].entry)
                for (int16_t& e : row)
                    e = -1;
}

void shift_early_ply_stats(HistoryTables& h) {
    std::memcpy(h.early_stats[0], h.early_stats[2], 2 * sizeof(h.early_stats[0]));
    std::memset(h.early_stats[2], 0, 2 * sizeof(h.early_stats[0]));
}

void adjust_follow_ups(SearchFrame* frame, Piece pc, Square to, int bonus) {
    for (int i : {1, 2, 4, 6}) {
        if (i > 2 && frame->in_check)
            break;
        const SearchFrame* back = frame - i;
        if (is_valid_move(back->move_played))
            apply_bonus((*back->follow_up)[pc][to], bonus, FollowUpDivisor);
    }
}

namespace {

// A quiet best move of a node this deep near the root also enters the
// early-ply statistics, with the bonus of a node this much shallower.
constexpr Depth EarlyStatsRewardMinDepth = 12;
constexpr Depth EarlyStatsRewardDepthOffset = 7;

}  // namespace

void reward_quiet_move(HistoryTables& h, const board::Position& pos, SearchFrame* frame, Move move, int bonus,
                       Depth depth) {
    if (frame->killer[0] != move) {
        frame->killer[1] = frame->killer[0];
        frame->killer[0] = move;
    }

    const Color us = pos.side_to_move();
    const Piece pc = pos.moved_piece(move);
    apply_bonus(h.quiet_stats[us][from_to(move)], bonus, HistoryDivisor);
    adjust_follow_ups(frame, pc, move_to(move), bonus);

    // The way back is rarely good when the way there was.
    if (type_of(pc) != Pawn)
        apply_bonus(h.quiet_stats[us][from_to(make_move(move_to(move), move_from(move)))], -bonus, HistoryDivisor);

    const Move previous = (frame - 1)->move_played;
    if (is_valid_move(previous)) {
        const Square prev_sq = move_to(previous);
        h.reply_moves[pos.piece_on(prev_sq)][prev_sq] = move;
    }

    if (depth >= EarlyStatsRewardMinDepth && frame->ply < EarlyPlyRows)
        apply_bonus(h.early_stats[frame->ply][from_to(move)], history_bonus(depth - EarlyStatsRewardDepthOffset),
                    HistoryDivisor);
}

void record_best_move_stats(HistoryTables& h, const board::Position& pos, SearchFrame* frame, Move best_move,
                            Value best_value, Value beta, Square previous_square, const Move* quiets, int quiet_count,
                            const Move* captures, int capture_count, Depth depth) {
    const Color us = pos.side_to_move();
    const int big = history_bonus(depth + 1);
    const int small = best_value > beta + PawnValueMg ? big : history_bonus(depth);

    if (!pos.is_capture_or_promotion(best_move)) {
        reward_quiet_move(h, pos, frame, best_move, small, depth);
        for (int i = 0; i < quiet_count; ++i) {
            apply_bonus(h.quiet_stats[us][from_to(quiets[i])], -small, HistoryDivisor);
            adjust_follow_ups(frame, pos.moved_piece(quiets[i]), move_to(quiets[i]), -small);
        }
    } else {
        const Square to = move_to(best_move);
        apply_bonus(h.capture_stats[pos.moved_piece(best_move)][to][type_of(pos.piece_on(to))], big, HistoryDivisor);
    }

    // The previous move was refuted at once: an early move of its node, or its killer.
    SearchFrame* prev = frame - 1;
    if ((prev->moves_tried == 1 + (prev->hash_hit ? 1 : 0) || prev->move_played == prev->killer[0]) &&
        pos.captured() == NoPiece)
        adjust_follow_ups(prev, pos.piece_on(previous_square), previous_square, -big);

    for (int i = 0; i < capture_count; ++i) {
        const Square to = move_to(captures[i]);
        apply_bonus(h.capture_stats[pos.moved_piece(captures[i])][to][type_of(pos.piece_on(to))], -big, HistoryDivisor);
    }
}

}  // namespace orvane::search
