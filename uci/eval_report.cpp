// Text report of the classical evaluation term by term, behind the `eval` command.
#include "uci/eval_report.h"

#include <cstdio>

#include "eval/classical.h"
#include "nnue/accumulator.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"

namespace orvane::uci {

namespace {

// Builds the report by appending to one string: trace_evaluation has the classical evaluation fill
// a term table, then writes its rows, the classical value and any network values. Rows hold
// White's and Black's scores and their difference, so they need no sign change, while the single
// values are multiplied by a sign for the side to move. Scores are divided by PawnValueEg,
// middlegame ones too, so both phases share one scale.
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

void append_row(std::string& out, const char* label, const eval::TermTable& t, int term) {
    out += label;
    // These four terms get dashes in place of a split by side; their figure appears only in the
    // last column, which is still White's entry minus Black's.
    if (term == eval::TermMaterial || term == eval::TermImbalance || term == eval::TermWinnable ||
        term == eval::TermTotal)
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

// The wide network's output of every material bucket, the one in use marked.
void append_buckets(std::string& out, const board::Position& pos, int white) {
    int values[nnue::MaterialBuckets];
    int in_use = nnue::network_bucket_values(pos, values);
    out += "NNUE evaluation by material bucket:\n";
    for (int b = 0; b < nnue::MaterialBuckets; ++b) {
        char label[64];
        // A bucket spans four piece counts starting at 4 * b + 2, so b = 1 prints 6-9; the last
        // one always ends at 32, the full board.
        int low = 4 * b + 2, high = b == nnue::MaterialBuckets - 1 ? 32 : 4 * b + 5;
        std::snprintf(label, sizeof label, "  bucket %d (%2d-%2d pieces): ", b, low, high);
        append_side_line(out, label, white * values[b]);
        // append_side_line has already ended the line, so the mark is inserted before that final
        // newline.
        if (b == in_use)
            out.insert(out.size() - 1, " <- in use");
    }
}

}  // namespace

std::string trace_evaluation(const board::Position& pos) {
    if (pos.in_check())
        return "Final evaluation: none (in check)";

    eval::TermTable t;
    // Fills `t` as well as returning the value, so it must run before the first row is appended.
    Value v = eval::traced_classical_value(pos, t);
    // Turns a value seen from the side to move into White's view: with Black to move, 50 becomes
    // -50.
    const int white = pos.side_to_move() == White ? 1 : -1;

    std::string out =
        "     Term    |    White    |    Black    |    Total   \n"
        "             |   MG    EG  |   MG    EG  |   MG    EG \n"
        " ------------+-------------+-------------+------------\n";
    append_row(out, "    Material | ", t, eval::TermMaterial);
    append_row(out, "   Imbalance | ", t, eval::TermImbalance);
    append_row(out, "       Pawns | ", t, Pawn);
    append_row(out, "     Knights | ", t, Knight);
    append_row(out, "     Bishops | ", t, Bishop);
    append_row(out, "       Rooks | ", t, Rook);
    append_row(out, "      Queens | ", t, Queen);
    append_row(out, "    Mobility | ", t, eval::TermMobility);
    append_row(out, " King safety | ", t, King);
    append_row(out, "     Threats | ", t, eval::TermThreat);
    append_row(out, "      Passed | ", t, eval::TermPassed);
    append_row(out, "       Space | ", t, eval::TermSpace);
    append_row(out, "    Winnable | ", t, eval::TermWinnable);
    out += " ------------+-------------+-------------+------------\n";
    append_row(out, "       Total | ", t, eval::TermTotal);

    out += "\n";
    append_side_line(out, "Classical evaluation: ", white * v);

    if (nnue::use_network) {
        out += "\n";
        append_side_line(out, "NNUE evaluation:      ", white * nnue::network_value(pos));
        if (nnue::wide_network)
            append_buckets(out, pos, white);
    }
    out += "\n";
    append_side_line(out, "Final evaluation:     ", white * nnue::evaluate_position(pos));
    return out;
}

}  // namespace orvane::uci
