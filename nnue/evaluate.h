// The evaluation entry of the search: network or classical value, scaled, damped by the rule-50 counter and clamped.
#pragma once

#include "board/position.h"

namespace orvane::nnue {

// Network output for the side to move in internal units, before tempo and scaling.
int network_value(const board::Position& pos);

// With the wide network in memory: the output of every material bucket for
// the side to move, as network_value gives them, into values[0 ..
// MaterialBuckets); returns the bucket of the position.
int network_bucket_values(const board::Position& pos, int* values);

// Static evaluation for the side to move. Chooses per position between the
// network and the classical evaluation, damps by the rule-50 counter and
// keeps the value below the tablebase-win range. The position needs an owner
// (its material and pawn tables, and its node count for the choice).
Value evaluate_position(const board::Position& pos);

}  // namespace orvane::nnue
