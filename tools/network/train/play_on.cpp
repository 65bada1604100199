// Random continuations of training records, scored with the classical evaluation or its quiescence value.
#include "tools/network/train/play_on.h"

#include <algorithm>

#include "board/movegen.h"
#include "eval/classical.h"
#include "tools/network/splitmix.h"

namespace orvane::tools {

// Scores positions reached by random moves from a record. play_on sets up the record's position in
// the caller's Playout, plays the moves and packs the result with either the classical value or
// the one from this recursive search. The search is a negamax: each level sees the window negated
// and swapped, and takes back its move before trying the next. Each ply uses its own entry of
// `states`, so the array must hold QuiescencePlies of them.
Value quiescence_value(board::Position& pos, Value alpha, Value beta, int ply, board::PositionState* states) {
    const bool check = pos.in_check();
    // This stays the result when the side to move is in check and has no legal evasion.
    Value best = mated_in(ply);
    if (!check || ply >= QuiescencePlies) {
        Value stand = eval::classical_value(pos);
        // At the ply limit the static value is returned even in check, which bounds the recursion.
        if (ply >= QuiescencePlies || stand >= beta)
            return stand;
        best = stand;
        alpha = std::max(alpha, stand);
    }
    ScoredMove moves[MaxMoves];
    ScoredMove* end = check ? board::generate_moves<board::EvasionGen>(pos, moves)
                            : board::generate_moves<board::CaptureGen>(pos, moves);
    // Most valuable victim first, so that the window closes early.
    for (ScoredMove* m = moves; m != end; ++m)
        m->value = pos.is_capture(m->move) ? int(type_of(pos.piece_on(move_to(m->move)))) : 0;
    std::stable_sort(moves, end, [](const ScoredMove& a, const ScoredMove& b) { return a.value > b.value; });
    for (ScoredMove* m = moves; m != end; ++m) {
        // The exchange test is skipped in check, where a losing evasion may be the only way out.
        if (!pos.is_legal(m->move) || (!check && !pos.exchange_at_least(m->move, 0)))
            continue;
        pos.apply_move(m->move, states[ply]);
        Value v = -quiescence_value(pos, -beta, -alpha, ply + 1, states);
        pos.retract_move(m->move);
        if (v > best) {
            best = v;
            if (v > alpha) {
                alpha = v;
                if (v >= beta)
                    break;
            }
        }
    }
    return best;
}

Record play_on(const Record& r, int max_plies, uint64_t random, Playout& p, PlayOnScore scoring) {
    p.pos.set_from_fen(record_fen(r), false, &p.states[0], &p.worker);
    max_plies = std::clamp(max_plies, 1, MaxPlayOnPlies);
    // With max_plies 2, low bits of 5 give 1 + 5 % 2 = 2 moves.
    int plies = 1 + int((random & 0xFFFF) % uint64_t(max_plies));
    for (int k = 0; k < plies; ++k) {
        random = splitmix_mix(random + SplitmixStep);
        board::LegalMoveList moves(p.pos);
        // A dead end after some moves also gives back the original record, not the position
        // reached so far.
        if (moves.size() == 0)
            return r;
        Move m = moves.moves[random % uint64_t(moves.size())].move;
        // Entry 0 belongs to the starting position, hence the k + 1. The moves are not taken back;
        // the next call sets the position up anew.
        p.pos.apply_move(m, p.states[k + 1]);
    }
    if (p.pos.in_check())
        return r;
    Value score = scoring == PlayOnScore::Quiescence
                      ? quiescence_value(p.pos, -MateValue, MateValue, 0, p.capture_states)
                      : eval::classical_value(p.pos);
    Record out = pack_position(p.pos, std::clamp<int>(score, -32000, 32000), int(r.ply) + plies);
    // The game's result is kept although the game never reached this position; only the score is
    // new.
    out.result = r.result;
    return out;
}

}  // namespace orvane::tools
