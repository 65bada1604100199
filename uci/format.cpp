// Text forms of scores, moves, win/draw/loss figures and the engine's identity.
#include "uci/format.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "board/movegen.h"
#include "board/position.h"
#include "search/portable_math.h"

namespace orvane::uci {

namespace {

constexpr const char* EngineName = "Orvane";
constexpr const char* EngineVersion = "15.1";
constexpr const char* EngineAuthors = "the Orvane developers";

void append_square(std::string& text, Square s) {
    text += char('a' + file_of(s));
    text += char('1' + rank_of(s));
}

}  // namespace

std::string engine_identity(bool uci_form) {
    std::string text = std::string(EngineName) + " " + EngineVersion;
    text += uci_form ? "\nid author " : " by ";
    text += EngineAuthors;
    return text;
}

std::string format_score(Value v) {
    if (v >= -31753 && v <= 31753)
        return "cp " + std::to_string(v * 100 / 208);
    return "mate " + std::to_string(v > 0 ? (32001 - v) / 2 : (-32000 - v) / 2);
}

std::string format_move(Move m, bool chess960) {
    if (m == NoMove)
        return "(none)";
    if (m == NullMove)
        return "0000";
    Square from = move_from(m);
    Square to = move_to(m);
    if (move_kind(m) == CastlingMove && !chess960)
        to = make_square(to > from ? 6 : 2, rank_of(from));
    std::string text;
    append_square(text, from);
    append_square(text, to);
    if (move_kind(m) == PromotionMove)
        text += " pnbrqk"[promoted_type(m)];
    return text;
}

Move parse_move(const board::Position& pos, const std::string& text) {
    std::string wanted = text;
    if (wanted.size() == 5)
        wanted[4] = char(std::tolower((unsigned char)wanted[4]));
    if (wanted.size() < 4 || wanted.size() > 5)
        return NoMove;
    board::LegalMoveList moves(pos);
    for (const ScoredMove& sm : moves)
        if (format_move(sm.move, pos.is_chess960()) == wanted)
            return sm.move;
    return NoMove;
}

int win_rate(Value v, int ply) {
    double m = std::min(ply, 240) / 64.0;
    double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
    double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
    double x = std::clamp((v * 100) / 208.0, -1000.0, 1000.0);
    return int(0.5 + 1000 / (1 + search::portable_exp((a - x) / b)));
}

std::string format_wdl(Value v, int ply) {
    int w = win_rate(v, ply);
    int l = win_rate(-v, ply);
    int d = 1000 - w - l;
    return " wdl " + std::to_string(w) + " " + std::to_string(d) + " " + std::to_string(l);
}

}  // namespace orvane::uci
