// The evaluation entry of the search: network or classical value, scaled, damped by the rule-50 counter and clamped.
#include "nnue/evaluate.h"

#include <algorithm>
#include <cstdlib>

#include "eval/classical.h"
#include "nnue/features.h"
#include "nnue/layers.h"
#include "nnue/wide_layers.h"

namespace orvane::nnue {

namespace {

constexpr int Tempo = 28;
constexpr int LargeImbalanceBase = 550;
constexpr int SmallValueThreshold = 150;
constexpr int PsqImbalanceFloor = 32;
// Bits 0, 1 and 3: the masked count is zero only when the node count modulo 16 is 0 or 4, so two
// counts in sixteen.
constexpr uint64_t NodeMask = 0xB;
constexpr Value MaxEvaluation = TablebaseWinInMaxPly - 1;  // 31507
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

bool opposite_bishops(const board::Position& pos) {
    if (pos.count(WhiteBishop) != 1 || pos.count(BlackBishop) != 1)
        return false;
    bool white_dark = (pos.pieces(White, Bishop) & DarkSquares) != 0;
    bool black_dark = (pos.pieces(Black, Bishop) & DarkSquares) != 0;
    // With one bishop each, true when exactly one of them stands on the mask.
    return white_dark != black_dark;
}

}  // namespace

int network_value(const board::Position& pos) {
    // Must come before the sums are read; it returns at once when they are already computed.
    ensure_accumulator(pos);
    const Accumulator& acc = pos.state->accumulator;
    Color us = pos.side_to_move();
    if (wide_network)
        return wide_propagate(acc.values[us], acc.values[opponent(us)], material_bucket(board::popcount(pos.pieces())));
    return propagate(acc.values[us], acc.values[opponent(us)]);
}

int network_bucket_values(const board::Position& pos, int* values) {
    ensure_accumulator(pos);
    const Accumulator& acc = pos.state->accumulator;
    Color us = pos.side_to_move();
    // The first-layer sums do not depend on the bucket, so one accumulator serves every pass.
    for (int b = 0; b < MaterialBuckets; ++b)
        values[b] = wide_propagate(acc.values[us], acc.values[opponent(us)], b);
    return material_bucket(board::popcount(pos.pieces()));
}

Value evaluate_position(const board::Position& pos) {
    Value v;
    int r50 = pos.halfmove_clock();
    if (!use_network)
        v = eval::classical_value(pos);
    else {
        int npm = pos.non_pawn_material();
        int pawns = pos.count(WhitePawn) + pos.count(BlackPawn);
        int psq = std::abs(score_eg(pos.psq_score()));
        int scale = r50 + 16;
        uint64_t nodes = pos.owner() ? pos.owner()->nodes_count.load(std::memory_order_relaxed) : 0;
        bool node_pick = (nodes & NodeMask) != 0;
        // A lambda, so the network runs only on the branches that need it. With npm 3200, no pawns
        // and a network value of 200: 200 * 820 / 1024 + 28 = 188.
        auto adjusted = [&] { return network_value(pos) * (720 + (npm + PawnValueMg * pawns) / 32) / 1024 + Tempo; };

        // The threshold grows with the rule-50 counter: for npm 6400 psq must exceed 650 at r50 0,
        // but 1300 at r50 16.
        bool large = 16 * psq > (LargeImbalanceBase + npm / 64) * scale;
        if (!large)
            v = (psq < PsqImbalanceFloor || node_pick) ? adjusted() : eval::classical_value(pos);
        else {
            v = eval::classical_value(pos);
            // A small classical value despite the large imbalance hands over to the network: below
            // 150 at r50 0, below 300 at r50 16.
            if (16 * std::abs(v) < SmallValueThreshold * scale ||
                (opposite_bishops(pos) && 16 * std::abs(v) < (LargeImbalanceBase + npm / 64) * scale && !node_pick))
                v = adjusted();
        }
    }
    // Fades linearly towards a draw: 200 becomes 150 at r50 25 and 0 at r50 100.
    v = v * (100 - r50) / 100;
    return std::clamp(v, -MaxEvaluation, MaxEvaluation);
}

}  // namespace orvane::nnue
