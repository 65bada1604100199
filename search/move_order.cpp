// Staged move selector: generation by stages, scoring by history, best-first picking.
#include "search/move_order.h"

#include <algorithm>

#include "board/movegen.h"

namespace orvane::search {

namespace {

// Puts quiet evasions behind every capturing evasion.
constexpr int QuietEvasionOffset = 1 << 28;

// A capture scores this many times its victim's value plus its capture history.
constexpr int CaptureVictimWeight = 6;
// Quiet moves: the follow-up tables 1, 2 and 4 plies back count this much
// (6 plies back once); the early-ply statistics weigh one per three plies of
// depth, at most four.
constexpr int QuietFollowUpWeight = 2;
constexpr Depth EarlyWeightDepthStep = 3;
constexpr int MaxEarlyWeight = 4;
// A capture is winning when it loses at most 69 / 1024 of its score in the exchange.
constexpr int WinningCaptureLossPerScore = 69;
constexpr int WinningCaptureLossUnit = 1024;
// Quiet moves scoring below -3000 per ply of depth stay unsorted.
constexpr int QuietSortLimitPerPly = 3000;

// Moves the first element with the highest score to the cursor.
inline void bring_best_forward(ScoredMove* cursor, ScoredMove* end) {
    ScoredMove* best = cursor;
    for (ScoredMove* p = cursor + 1; p < end; ++p)
        if (p->value > best->value)
            best = p;
    std::swap(*cursor, *best);
}

}  // namespace

void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit) {
    if (begin == end)
        return;
    ScoredMove* sorted_end = begin + 1;  // one past the sorted prefix
    for (ScoredMove* p = begin + 1; p < end; ++p) {
        if (p->value < limit)
            continue;
        ScoredMove taken = *p;
        // Shift the unsorted elements before p one place right, keeping their order.
        for (ScoredMove* q = p; q > sorted_end; --q)
            *q = *(q - 1);
        ScoredMove* q = sorted_end++;
        for (; q != begin && (q - 1)->value < taken.value; --q)
            *q = *(q - 1);
        *q = taken;
    }
}

MoveSelector::MoveSelector(const board::Position& pos, Move tm, Depth d, const QuietStats* qs, const EarlyPlyStats* es,
                           const CaptureStats* cs, const PieceSquareStats* const* fu, Move counter_move,
                           const Move* killers, int node_ply)
    : position(pos), quiet_stats(qs), early_stats(es), capture_stats(cs), follow_ups(fu),
      table_move(tm), refutations{{killers[0], 0}, {killers[1], 0}, {counter_move, 0}}, cursor(moves), end(moves),
      end_of_bad(moves), recapture_square(NoSquare), threshold(0), depth(d), ply(node_ply) {
    stage = pos.in_check() ? ST_EVADE_HASH_MOVE : ST_HASH_MOVE;
    if (tm == NoMove || !pos.is_pseudo_legal(tm))
        ++stage;
}

MoveSelector::MoveSelector(const board::Position& pos, Move tm, Depth d, const QuietStats* qs, const CaptureStats* cs,
                           const PieceSquareStats* const* fu, Square recapture)
    : position(pos), quiet_stats(qs), early_stats(nullptr), capture_stats(cs), follow_ups(fu),
      table_move(tm), refutations{{NoMove, 0}, {NoMove, 0}, {NoMove, 0}}, cursor(moves), end(moves), end_of_bad(moves),
      recapture_square(recapture), threshold(0), depth(d), ply(0) {
    stage = pos.in_check() ? ST_EVADE_HASH_MOVE : ST_QS_HASH_MOVE;
    // Deep in the quiescence search only recaptures are searched, the table move included.
    if (tm == NoMove || !(d > QsRecaptureDepth || move_to(tm) == recapture) || !pos.is_pseudo_legal(tm))
        ++stage;
}

MoveSelector::MoveSelector(const board::Position& pos, Move tm, Value th, const CaptureStats* cs)
    : position(pos), quiet_stats(nullptr), early_stats(nullptr), capture_stats(cs), follow_ups(nullptr),
      table_move(tm), refutations{{NoMove, 0}, {NoMove, 0}, {NoMove, 0}}, cursor(moves), end(moves), end_of_bad(moves),
      recapture_square(NoSquare), threshold(th), depth(0), ply(0) {
    stage = ST_PROBCUT_HASH_MOVE;
    if (!(tm != NoMove && pos.is_capture(tm) && pos.is_pseudo_legal(tm) && pos.exchange_at_least(tm, th)))
        ++stage;
}

void MoveSelector::score_captures() {
    const CaptureStats& cs = *capture_stats;
    for (ScoredMove* m = cursor; m < end; ++m) {
        const Square to = move_to(m->move);
        const Piece victim = position.piece_on(to);
        m->value = CaptureVictimWeight * MaterialValue[MgPhase][victim] +
                   cs[position.moved_piece(m->move)][to][type_of(victim)];
    }
}

void MoveSelector::score_quiets() {
    const QuietStats& qs = *quiet_stats;
    const Color us = position.side_to_move();
    const int early_weight = ply < EarlyPlyRows ? std::min(depth / EarlyWeightDepthStep, MaxEarlyWeight) : 0;
    for (ScoredMove* m = cursor; m < end; ++m) {
        const Piece pc = position.moved_piece(m->move);
        const Square to = move_to(m->move);
        const int ft = from_to(m->move);
        int v = qs[us][ft] + QuietFollowUpWeight * (*follow_ups[0])[pc][to] +
                QuietFollowUpWeight * (*follow_ups[1])[pc][to] + QuietFollowUpWeight * (*follow_ups[3])[pc][to] +
                (*follow_ups[5])[pc][to];
        if (early_weight)
            v += early_weight * (*early_stats)[ply][ft];
        m->value = v;
    }
}

void MoveSelector::score_evasions() {
    const QuietStats& qs = *quiet_stats;
    const Color us = position.side_to_move();
    for (ScoredMove* m = cursor; m < end; ++m) {
        const Piece pc = position.moved_piece(m->move);
        const Square to = move_to(m->move);
        // Captures by value of the captured piece (a pawn for en passant), cheapest capturer first.
        if (move_kind(m->move) == EnPassantMove)
            m->value = PawnValueMg - Pawn;
        else if (position.is_capture(m->move))
            m->value = MaterialValue[MgPhase][position.piece_on(to)] - type_of(pc);
        else
            m->value = qs[us][from_to(m->move)] + (*follow_ups[0])[pc][to] - QuietEvasionOffset;
    }
}

// One switch over the stages, each case a few lines: the stages run into one
// another by `++stage`, and one function keeps that order readable at a glance.
Move MoveSelector::next_move(bool skip_quiets) {
    for (;;) {
        switch (stage) {
        case ST_HASH_MOVE:
        case ST_EVADE_HASH_MOVE:
        case ST_PROBCUT_HASH_MOVE:
        case ST_QS_HASH_MOVE: ++stage; return table_move;

        case ST_GEN_CAPTURES:
        case ST_GEN_PROBCUT:
        case ST_QS_GEN_CAPTURES:
            cursor = end_of_bad = moves;
            end = board::generate_moves<board::CaptureGen>(position, cursor);
            score_captures();
            ++stage;
            break;

        case ST_WINNING_CAPTURES:
            while (cursor < end) {
                bring_best_forward(cursor, end);
                const ScoredMove m = *cursor++;
                if (m.move == table_move)
                    continue;
                if (position.exchange_at_least(m.move, -WinningCaptureLossPerScore * m.value / WinningCaptureLossUnit))
                    return m.move;
                *end_of_bad++ = m;
            }
            cursor = refutations;
            end = refutations + 3;
            // A counter move equal to a killer is not tried twice.
            if (refutations[2].move == refutations[0].move || refutations[2].move == refutations[1].move)
                --end;
            ++stage;
            break;

        case ST_KILLERS_COUNTER:
            while (cursor < end) {
                const Move m = (cursor++)->move;
                if (m != table_move && m != NoMove && !position.is_capture(m) && position.is_pseudo_legal(m))
                    return m;
            }
            ++stage;
            break;

        case ST_GEN_QUIETS:
            if (!skip_quiets) {
                cursor = end_of_bad;
                end = board::generate_moves<board::QuietGen>(position, cursor);
                score_quiets();
                partial_insertion_sort(cursor, end, -QuietSortLimitPerPly * depth);
            }
            ++stage;
            break;

        case ST_QUIET_MOVES:
            if (!skip_quiets)
                while (cursor < end) {
                    const Move m = (cursor++)->move;
                    if (m != table_move && m != refutations[0].move && m != refutations[1].move &&
                        m != refutations[2].move)
                        return m;
                }
            cursor = moves;
            end = end_of_bad;
            ++stage;
            break;

        case ST_LOSING_CAPTURES:
            while (cursor < end) {
                const Move m = (cursor++)->move;
                if (m != table_move)
                    return m;
            }
            return NoMove;

        case ST_GEN_EVASIONS:
            cursor = moves;
            end = board::generate_moves<board::EvasionGen>(position, cursor);
            score_evasions();
            ++stage;
            break;

        case ST_EVASION_MOVES:
            while (cursor < end) {
                bring_best_forward(cursor, end);
                const Move m = (cursor++)->move;
                if (m != table_move)
                    return m;
            }
            return NoMove;

        case ST_PROBCUT_MOVES:
            while (cursor < end) {
                bring_best_forward(cursor, end);
                const Move m = (cursor++)->move;
                if (m != table_move && position.exchange_at_least(m, threshold))
                    return m;
            }
            return NoMove;

        case ST_QS_CAPTURES:
            while (cursor < end) {
                bring_best_forward(cursor, end);
                const Move m = (cursor++)->move;
                if (m != table_move && (depth > QsRecaptureDepth || move_to(m) == recapture_square))
                    return m;
            }
            // Quiet checks only at the first quiescence ply.
            if (depth != QsCheckDepth)
                return NoMove;
            ++stage;
            break;

        case ST_QS_GEN_CHECKS:
            cursor = moves;
            end = board::generate_moves<board::QuietCheckGen>(position, cursor);
            ++stage;
            break;

        case ST_QS_CHECKS:
            while (cursor < end) {
                const Move m = (cursor++)->move;
                if (m != table_move)
                    return m;
            }
            return NoMove;

        default: return NoMove;
        }
    }
}

}  // namespace orvane::search
