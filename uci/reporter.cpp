// The front end's side of the search's reporter and of the services' notices: the text of each report.
#include "uci/reporter.h"

#include <string_view>

#include "board/move_text.h"
#include "platform/notice.h"
#include "uci/format.h"
#include "uci/output.h"

namespace orvane::uci {

namespace {

// All lines of a report go out in one sync_print call, so under one hold of OutputLock no other
// locked output can fall between the lines of a MultiPV report.
void print_pv_lines(const search::PvReport& report) { sync_print(write_info_lines(report)); }

void print_current_move(int depth, Move move, int number, bool chess960) {
    sync_print("info depth " + std::to_string(depth) + " currmove " + board::format_move(move, chess960) +
               " currmovenumber " + std::to_string(number));
}

// With no move to search, the score alone tells the outcome: -32000 comes out as "mate 0" and 0 as
// "cp 0".
void print_no_move(Value score) { sync_print("info depth 0 score " + format_score(score)); }

void print_best_move(Move best, bool has_ponder, Move ponder, bool chess960) {
    std::string answer = "bestmove " + board::format_move(best, chess960);
    // The ponder move is read only when has_ponder is set; otherwise its value does not matter.
    if (has_ponder)
        answer += " ponder " + board::format_move(ponder, chess960);
    sync_print(answer);
}

void print_perft_move(Move move, uint64_t count, bool chess960) {
    sync_print(board::format_move(move, chess960) + ": " + std::to_string(count));
}

// A perft ended by stop or quit says so instead of printing a total of the moves it finished.
void print_perft_total(uint64_t total, bool stopped) {
    if (stopped) {
        sync_print("info string perft stopped");
    } else {
        // The line breaks in the text, with the one sync_print adds, leave a blank line before and
        // after the total.
        std::string text = "\nNodes searched: ";
        text += std::to_string(total);
        text += '\n';
        sync_print(text);
    }
}

void print_notice(std::string_view line) { sync_print(line); }

}  // namespace

std::string write_info_lines(const search::PvReport& report) {
    std::string text;
    for (const search::PvLine& line : report.lines) {
        // The break goes before every line but the first, because sync_print supplies the last
        // one.
        if (!text.empty())
            text += '\n';
        text += "info depth " + std::to_string(line.depth) + " seldepth " + std::to_string(line.sel_depth) +
                " multipv " + std::to_string(line.multipv) + " score " + format_score(line.score);
        // The figures come from the same score as the field before them, at the game ply shared by
        // the whole report.
        if (report.show_wdl)
            text += format_wdl(line.score, report.game_ply);
        // A bound that is neither lower nor upper adds no word, so the score reads as exact.
        text += line.bound == LowerBound ? " lowerbound" : line.bound == UpperBound ? " upperbound" : "";
        text += " nodes " + std::to_string(line.nodes) + " nps " + std::to_string(line.nps);
        // A negative hashfull means there is no figure to show, and the field is left out; 0 is
        // still printed.
        if (line.hashfull >= 0)
            text += " hashfull " + std::to_string(line.hashfull);
        text += " tbhits " + std::to_string(line.tbhits) + " time " + std::to_string(line.time_ms) + " pv";
        for (Move m : line.pv) {
            text += ' ';
            text += board::format_move(m, report.chess960);
        }
    }
    return text;
}

// The search and the services call these global function pointers rather than the front end
// itself, so they must be set before the first report is due. Running this again only stores the
// same pointers.
void install_reporter() {
    search::Report.pv_lines = print_pv_lines;
    search::Report.current_move = print_current_move;
    search::Report.no_move = print_no_move;
    search::Report.best_move = print_best_move;
    search::Report.perft_move = print_perft_move;
    search::Report.perft_total = print_perft_total;
    platform::notice_sink = print_notice;
}

}  // namespace orvane::uci
