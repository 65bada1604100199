// The report of the `eval` command: the classical term table, the network's value and the blended evaluation.
#include "uci/eval_report.h"

#include "eval/trace.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"

namespace orvane::uci {

std::string evaluation_report(const board::Position& pos) {
    if (pos.in_check())
        return "Final evaluation: none (in check)";

    const int white = pos.side_to_move() == White ? 1 : -1;
    std::string out = eval::classical_report(pos);
    if (nnue::use_network) {
        out += "\n";
        out += eval::white_side_line("NNUE evaluation:      ", white * nnue::network_value(pos));
    }
    out += "\n";
    out += eval::white_side_line("Final evaluation:     ", white * nnue::evaluate_position(pos));
    return out;
}

}  // namespace orvane::uci
