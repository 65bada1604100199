// Ranking of the root moves by the tablebases and the probe limits of the search.
#pragma once

#include "board/position.h"
#include "search/search_types.h"

namespace orvane::search {

constexpr int TablebaseWinValue = MateValue - MaxPly - 1;  // 31753, reported for a tablebase win
constexpr int RankUnit = 1000;                             // rank of a certain win

// Set by rank_root_candidates at every `go`, read by the search.
inline bool root_in_tablebases = false;  // the candidates carry tablebase ranks and scores
inline bool count_fifty_moves = true;    // fifty-move rule in force: cursed wins and blessed losses count as near-draws
inline int probe_depth_limit = 0;        // least depth for probes of probe_piece_limit pieces
inline int probe_piece_limit = 0;        // 0: the search does not probe

// Ranks the root candidates with the DTZ tables, falling back to the WDL
// tables, and sorts them best rank first; sets the globals above from
// tablebases::UserSettings. First applies a change of the tablebase folders
// that arrived during the last search.
void rank_root_candidates(board::Position& pos, search::RootCandidates& candidates);

// Internal steps, exposed for tests: false when a table is missing.
bool rank_by_dtz(board::Position& pos, search::RootCandidates& candidates);
bool rank_by_wdl(board::Position& pos, search::RootCandidates& candidates);

}  // namespace orvane::search
