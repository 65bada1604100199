// Text report of the classical evaluation term by term, behind the `eval` command.
#include "eval/trace.h"

#include <algorithm>
#include <cstdio>

#include "eval/classical.h"
#include "nnue/accumulator.h"

namespace orvane::eval {

namespace {

void append_pawns(std::string& out, Value v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5.2f", double(v) / PawnValueEg);
    out += buf;
}

void append_pair(std::string& out, Score s) {
    append_pawns(out, score_mg(s));
    out += ' ';
    append_pawns(out, score_eg(s));
}

void append_row(std::string& out, const char* label, const TermTable& t, int term) {
    out += label;
    if (term == TermMaterial || term == TermImbalance || term == TermWinnable || term == TermTotal)
        out += " ----  ---- |  ----  ----";
    else {
        append_pair(out, t.scores[term][White]);
        out += " | ";
        append_pair(out, t.scores[term][Black]);
    }
    out += " | ";
    append_pair(out, t.scores[term][White] - t.scores[term][Black]);
    out += "\n";
}

void append_side_line(std::string& out, const char* label, Value v_white) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(v_white) / PawnValueEg);
    out += label;
    out += buf;
    out += " (white side)\n";
}

// Final value when no network hook is installed: the classical value damped
// by the rule-50 counter and kept out of the tablebase-win range.
Value classical_final(const board::Position& pos) {
    Value v = classical_value(pos);
    v = v * (100 - pos.halfmove_clock()) / 100;
    return std::clamp(v, -(TablebaseWinInMaxPly - 1), TablebaseWinInMaxPly - 1);
}

}  // namespace

std::string trace_evaluation(const board::Position& pos) {
    if (pos.in_check())
        return "Final evaluation: none (in check)";

    TermTable t;
    Value v = traced_classical_value(pos, t);
    const int white = pos.side_to_move() == White ? 1 : -1;

    std::string out;
    out += "     Term    |    White    |    Black    |    Total   \n";
    out += "             |   MG    EG  |   MG    EG  |   MG    EG \n";
    out += " ------------+-------------+-------------+------------\n";
    append_row(out, "    Material | ", t, TermMaterial);
    append_row(out, "   Imbalance | ", t, TermImbalance);
    append_row(out, "       Pawns | ", t, Pawn);
    append_row(out, "     Knights | ", t, Knight);
    append_row(out, "     Bishops | ", t, Bishop);
    append_row(out, "       Rooks | ", t, Rook);
    append_row(out, "      Queens | ", t, Queen);
    append_row(out, "    Mobility | ", t, TermMobility);
    append_row(out, " King safety | ", t, King);
    append_row(out, "     Threats | ", t, TermThreat);
    append_row(out, "      Passed | ", t, TermPassed);
    append_row(out, "       Space | ", t, TermSpace);
    append_row(out, "    Winnable | ", t, TermWinnable);
    out += " ------------+-------------+-------------+------------\n";
    append_row(out, "       Total | ", t, TermTotal);

    out += "\n";
    append_side_line(out, "Classical evaluation: ", white * v);

    const NetworkTraceHooks& hooks = network_trace_hooks;
    if (nnue::use_network && hooks.network_value) {
        out += "\n";
        append_side_line(out, "NNUE evaluation:      ", white * hooks.network_value(pos));
    }
    out += "\n";
    Value final_value = hooks.evaluate_position ? hooks.evaluate_position(pos) : classical_final(pos);
    append_side_line(out, "Final evaluation:     ", white * final_value);
    return out;
}

}  // namespace orvane::eval
