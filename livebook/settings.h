// The user settings of the Live Book client, kept up to date by the front end.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::livebook {

// Default of the book address.
constexpr const char* DefaultBookUrl = "http://www.chessdb.cn/cdb.php";

struct Settings {
    bool enabled = false;
    std::string url = DefaultBookUrl;
    int64_t timeout_ms = 5000;  // HTTP transfer time limit, 0 for the shortest wait
    int32_t retry = 3;          // misses in a row before the book stops being asked
    bool diversity = false;     // any good move instead of the best one
    bool contribute = false;    // played moves are sent to the database
    int32_t depth = 100;        // book replies per game
};

// Written by the front end's option handlers on the command-loop thread.
inline Settings UserSettings;

}  // namespace orvane::livebook
