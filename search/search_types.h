// Structures shared by the search: root candidates, per-ply frames, the settings of one search and its limits.
#pragma once

#include <cstdint>
#include <vector>

#include "board/types.h"
#include "search/history.h"
#include "search/limits.h"

namespace orvane::search {

// One legal root move with what the current search found for it.
struct RootCandidate {
    explicit RootCandidate(Move m) : line(1, m) {}

    int score = -InfiniteValue;           // last search of this iteration; -32001 when not searched or failed low
    int previous_score = -InfiniteValue;  // score at the start of the iteration
    int sel_depth_reached = 0;            // selective depth when the move last produced a new line
    int tb_rank = 0;                      // tablebase rank, 0 when the root is not ranked
    int tb_score = 0;                     // value reported while the root is in the tablebases
    std::vector<Move> line;               // the move followed by its principal variation

    Move move() const { return line[0]; }
    bool operator==(Move m) const { return line[0] == m; }
    // Better first: higher score, then higher previous score.
    bool operator<(const RootCandidate& other) const {
        return other.score != score ? other.score < score : other.previous_score < previous_score;
    }
};

using RootCandidates = std::vector<RootCandidate>;

// Per-ply state of one search thread. Each thread searches on its own array
// of frames; the root frame has seven frames before it.
struct SearchFrame {
    Move* pv_buffer;              // where a principal node collects its line (NoMove-terminated)
    PieceSquareStats* follow_up;  // table selected by the move played at this ply
    int ply;                      // distance from the root
    Move move_played;             // NullMove for a null move
    Move singular_skip;           // move excluded while a singular test runs
    Move killer[2];
    Value eval_static;  // NoValue when in check
    int quiet_score;    // history score of the move being searched
    int moves_tried;    // legal moves searched so far
    bool in_check;
    bool was_pv;
    bool hash_hit;
};

// Frames per thread: seven before the root, the root, and room for the deepest line.
constexpr int FramesBeforeRoot = 7;
constexpr int FrameCount = MaxPly + 10;

// Values written by the root driver at the start of each search (not perft)
// and read by the search and the evaluation of that search.
struct SearchSettings {
    static inline bool learning_enabled = false;   // a learning mode is chosen
    static inline bool limit_strength = false;     // UserSettings.limit_strength
    static inline int32_t target_elo = 2850;       // UserSettings.elo
    static inline int32_t strength_depth = 0;      // depth cap of a limited-strength depth search
    static inline int32_t elo_level = 20;          // skill level when the strength is not limited
    static inline bool elo_gate_pieces = true;     // target_elo > 1999
    static inline bool elo_gate_winnable = true;   // target_elo > 2199
    static inline bool elo_gate_imbalance = true;  // target_elo > 2399
    static inline int32_t opening_variety = 0;     // 0..40
    static inline bool style_brask = false;        // UserSettings.style_brask
    static inline bool style_quillon = false;      // UserSettings.style_quillon
    static inline bool style_dormet = false;       // UserSettings.style_dormet
};

// The limits of the running search, copied by launch_search.
inline SearchLimits Limits;

// Depth cap of a limited-strength search at `elo`: exp(elo * 0.001399511228)
// * 0.604686101, rounded half away from zero (1350 gives 4, 2850 gives 33).
int strength_depth_for(int elo);

// Skill level used when the strength is not limited: (elo - 1350) / 75.
constexpr int elo_level_for(int elo) { return (elo - 1350) / 75; }

}  // namespace orvane::search
