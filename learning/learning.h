// Persisted learning in play: the mode and flags, the game's record list, and the hooks of the search, root driver and
// commands.
#pragma once

#include <atomic>
#include <vector>

#include "board/position.h"
#include "board/types.h"
#include "learning/experience_file.h"
#include "learning/experience_store.h"
#include "learning/experience_sync.h"

namespace orvane::learning {

// Searches probe the store only while this is set: set at a new game and at a
// root with few pieces, cleared after a search that met no learned position.
inline std::atomic<bool> learning_probe_enabled{true};
// Set by a search thread when a probe finds its position.
inline std::atomic<bool> learning_hit_seen{false};
// Set once the current game's learning was written (or would have been, when
// read-only); cleared by a new game.
inline bool game_learning_saved = false;

// Self mode: the records of the current game, in search order.
inline std::vector<ExperienceEntry> GameRecordList;

// After a change of the chosen mode in UserSettings: Off switches learning
// off; Standard or Self load and merge the experience files.
void on_learning_option();

// Self mode: blends each record's score with that of the record after it,
// last to first, and adds every record except the last to the store; then
// empties the list. Fewer than two records are left as they are.
void replay_game_learning();

// Search probe: the position of `key` when the search may probe the store
// (learning on and probing enabled), else null. A hit sets learning_hit_seen.
inline const PositionExperience* probe_learning(Key key, bool learning_enabled) {
    if (!learning_enabled || !learning_probe_enabled.load(std::memory_order_relaxed))
        return nullptr;
    const PositionExperience* position = find_position(key);
    if (position)
        learning_hit_seen.store(true, std::memory_order_relaxed);
    return position;
}

// Root driver, before searching (learning on): clears learning_hit_seen and
// re-enables probing when the root holds at most 8 pieces that are not pawns.
void begin_search_learning(const board::Position& root);

// Root driver, after the search (learning on): records the chosen thread's
// result when it is deeper than 4 plies and may be kept (Standard: into the
// store; Self: with its stored score into GameRecordList) and appends it to
// the journal of new records; then stops probing when the search met no
// learned position.
void record_search_learning(const board::Position& root, int completed_depth, Value score, Move move);

// Root driver, when the game is decided (learning on): Self replays the game;
// unless read-only the store is saved; the game counts as saved.
void finish_game_learning();

// "ucinewgame" (`save` true) and the bench's ucinewgame (`save` false):
// re-enables probing, starts a new game and, in Self mode, replays the last
// one; saves unless read-only or `save` is false. Nothing when learning is off.
void new_game_learning(bool save);

// "quit": saves the current game's learning when it is on, writable and not
// yet saved (Self mode replays first).
void quit_learning();

}  // namespace orvane::learning
