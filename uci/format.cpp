// Text forms of scores, win/draw/loss figures and the engine's identity.
#include "uci/format.h"

#include <algorithm>
#include <cmath>

#include "platform/portable_math.h"

namespace orvane::uci {

namespace {

// Turns engine values into pieces of UCI text; format_wdl calls win_rate once for each side, and
// the other functions stand alone.
constexpr const char* EngineName = "Orvane";
constexpr const char* EngineVersion = "15.1";
constexpr const char* EngineAuthors = "the Orvane developers";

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
    // Plies to mate become moves: 31999 gives 1, 31997 gives 2, and on the losing side -31998
    // gives -1.
    return "mate " + std::to_string(v > 0 ? (32001 - v) / 2 : (-32000 - v) / 2);
}

int win_rate(Value v, int ply) {
    double m = std::min(ply, 240) / 64.0;
    // `a` is the score at which the win chance is 500 per mille, and `b` sets how gradually the
    // curve rises around it.
    double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
    double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
    double x = std::clamp((v * 100) / 208.0, -1000.0, 1000.0);
    return int(0.5 + 1000 / (1 + platform::portable_exp((a - x) / b)));
}

std::string format_wdl(Value v, int ply) {
    int w = win_rate(v, ply);
    int l = win_rate(-v, ply);
    // The draw share takes the remainder, so the three figures add up to 1000 despite rounding.
    int d = 1000 - w - l;
    return " wdl " + std::to_string(w) + " " + std::to_string(d) + " " + std::to_string(l);
}

}  // namespace orvane::uci
