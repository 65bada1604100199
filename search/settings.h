// The user settings that the search and its thread pool read, kept up to date by the front end.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::search {

// Plain copies of the option values; every field starts at the option's default.
struct Settings {
    int64_t threads = 1;
    int64_t hash_mb = 16;
    bool ponder = false;
    int64_t multipv = 1;
    int64_t move_overhead = 10;
    int64_t slow_mover = 100;
    bool limit_strength = false;
    int64_t elo = 2850;
    bool show_wdl = false;
    std::string eval_file = "nn-04cf2b4ed1da.nnue";
    int64_t opening_variety = 0;
    bool style_brask = false;
    bool style_quillon = false;
    bool style_dormet = false;
};

// Written by the front end's option handlers on the command-loop thread.
inline Settings UserSettings;

// The network file named when the running search was launched: copied on the
// command-loop thread, so that the search never reads a text being rewritten.
inline std::string SearchEvalFile = UserSettings.eval_file;

}  // namespace orvane::search
