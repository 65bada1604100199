// The user settings of the tablebase root ranking, kept up to date by the front end.
#pragma once

#include <cstdint>

namespace orvane::tablebases {

struct Settings {
    bool fifty_move_rule = true;  // a win beyond the fifty-move rule counts as a draw
    int64_t probe_depth = 1;      // shallowest depth at which the search probes
    int64_t probe_limit = 7;      // most pieces of a position that is probed
};

// Written by the front end's option handlers on the command-loop thread.
inline Settings UserSettings;

}  // namespace orvane::tablebases
