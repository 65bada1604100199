// The network's first-layer sums kept in every position record, and the switch that turns the network on.
#pragma once

#include "board/network_state.h"

namespace orvane::nnue {

constexpr int HalfDimensions = 256;
static_assert(board::AccumulatorLanes >= HalfDimensions, "position records hold one first-layer sum per lane");

using board::Accumulator;
using board::PieceChangeList;

// Mirrors the option "Use NNUE". Written by the main thread between searches;
// the positions of a search get it as their `record_changes` flag.
inline bool use_network = true;

}  // namespace orvane::nnue
