// Text report of the classical evaluation term by term, behind the `eval` command.
#include "eval/trace.h"

#include <cstdio>
#include <string>

#include "eval/classical.h"

namespace orvane::eval {

namespace {

void append_pawns(std::string& out, Value v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5.2f", double(v) / PawnValueEg);
    out += buf;
}

// Both halves are divided by the endgame pawn value, so a middlegame figure is not in middlegame
// pawns.
void append_pair(std::string& out, Score s) {
    append_pawns(out, score_mg(s));
    out += ' ';
    append_pawns(out, score_eg(s));
}

// Four terms show dashes instead of per-side figures and give just the White minus Black
// difference. The dashes take the same eleven characters as a printed pair.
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

}  // namespace

// Expects a value already turned to White's view; it does no sign change itself.
std::string white_side_line(const char* label, Value v_white) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", double(v_white) / PawnValueEg);
    return std::string(label) + buf + " (white side)\n";
}

std::string classical_report(const board::Position& pos) {
    TermTable t;
    // One call yields both the final value and the table, so the rows and the last line describe
    // the same evaluation.
    Value v = traced_classical_value(pos, t);
    // The value is for the side to move, so it is negated for Black: minus one pawn with Black to
    // move is reported as 1.00.
    const int white = pos.side_to_move() == White ? 1 : -1;

    std::string out;
    out += "     Term    |    White    |    Black    |    Total   \n";
    out += "             |   MG    EG  |   MG    EG  |   MG    EG \n";
    out += " ------------+-------------+-------------+------------\n";
    append_row(out, "    Material | ", t, TermMaterial);
    append_row(out, "   Imbalance | ", t, TermImbalance);
    // Piece types index the same table as the Term constants, so their numbers must not overlap;
    // King holds the king safety row.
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
    out += white_side_line("Classical evaluation: ", white * v);
    return out;
}

}  // namespace orvane::eval
