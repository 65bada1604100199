// Text report of the classical evaluation term by term, behind the `eval` command.
#pragma once

#include <string>

#include "board/position.h"
#include "board/types.h"

namespace orvane::eval {

// The network half of the report, installed by the network module: its raw
// output and the blended evaluation entry, both from the side to move's view.
struct NetworkTraceHooks {
    int (*network_value)(const board::Position& pos) = nullptr;
    Value (*evaluate_position)(const board::Position& pos) = nullptr;
};
inline NetworkTraceHooks network_trace_hooks;

// The term table, the classical value and, when the network is in use, the
// network value, then the final evaluation, all in pawns from White's view.
// A side to move in check gets only "Final evaluation: none (in check)".
std::string trace_evaluation(const board::Position& pos);

}  // namespace orvane::eval
