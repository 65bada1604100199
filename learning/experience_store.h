// The in-memory learning store: what earlier searches found for each position key, with its update rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "board/types.h"

namespace orvane::learning {

// The value of "Persisted learning". Standard keeps the deepest result of each
// move; Self also reworks a whole game's scores at its end.
enum class LearningMode { Off, Standard, Self };

inline LearningMode learning_mode = LearningMode::Off;

// One record of an experience file (24 bytes, little-endian on disk).
struct ExperienceEntry {
    Key key = 0;  // 0 never occurs in a valid record
    int32_t depth = 0;
    int32_t score = NoValue;  // internal units, side to move's view
    int32_t move = NoMove;    // 16-bit move encoding
    int32_t performance = 100;
};

// What is known about one move of a position.
struct MoveExperience {
    int32_t move = NoMove;
    int32_t depth = 0;
    int32_t score = NoValue;
    int32_t performance = 100;
};

// Everything stored for one key: the best record and one record per distinct
// move, in the order in which the moves were first seen.
struct PositionExperience {
    MoveExperience best;
    std::vector<MoveExperience> moves;
};

// The key is its own hash.
struct KeyIdentity {
    size_t operator()(Key key) const { return size_t(key); }
};

struct ExperienceStore {
    std::unordered_map<Key, PositionExperience, KeyIdentity> positions;
    // The records this engine's own play added since the store was last
    // saved, in order; a save applies them again after merging the files on
    // disk, so that they keep their place against records of other engines.
    std::vector<ExperienceEntry> unsaved;
};

// The one store. Changed only while no search runs; searches only read it.
extern ExperienceStore Store;

// Adds a record under the rules of the current learning_mode (Self rules for
// Self, Standard rules otherwise).
void add_entry(const ExperienceEntry& e);

// A record of this engine's play: add_entry, and kept among the unsaved.
void learn_entry(const ExperienceEntry& e);

// The position of `key`, or null. Does not allocate; safe for concurrent readers.
const PositionExperience* find_position(Key key);

// The stored score of the entry's move under the entry's key, or the entry's
// own score when there is none.
int32_t stored_score(const ExperienceEntry& e);

// Number of positions held, and of move records over all positions.
size_t position_count();
size_t record_count();

// Forgets every position and every unsaved record.
void clear_store();

}  // namespace orvane::learning
