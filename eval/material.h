// Per-thread material table: game phase, imbalance, endgame functions and default scale factors by material key.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "board/types.h"
#include "eval/endgame.h"

namespace orvane::eval {

// What the classical evaluation derives from the material alone.
struct MaterialRecord {
    Key key;
    const EndgameBase<Value>* evaluation_function;
    const EndgameBase<ScaleFactor>* scaling_function[2];  // by strong colour
    int16_t imbalance;                                    // White's view
    uint8_t factor[2];                                    // by strong colour; 64 = normal
    int phase;                                            // 128 = full middlegame, 0 = pure endgame
};

constexpr int MaterialTableSize = 8192;

// Owned by one search thread; the slot of a key is its low 13 bits.
struct MaterialTable {
    MaterialRecord records[MaterialTableSize];
};

// The thread's record for the position's material key, filled if it was not there.
MaterialRecord* probe_material(const board::Position& pos, MaterialTable& table);

// Quadratic imbalance of one colour against the other, before the final division.
int imbalance_of(const int ours[6], const int theirs[6]);

inline bool has_evaluation_function(const MaterialRecord& r) { return r.evaluation_function != nullptr; }

inline Value evaluate(const MaterialRecord& r, const board::Position& pos) {
    return r.evaluation_function->evaluate(pos);
}

// Scale factor 0..128 when colour c is the stronger side.
inline int scale_factor(const MaterialRecord& r, const board::Position& pos, Color c) {
    if (r.scaling_function[c]) {
        ScaleFactor sf = r.scaling_function[c]->evaluate(pos);
        if (sf != ScaleFactorNone)
            return sf;
    }
    return r.factor[c];
}

}  // namespace orvane::eval
