// Specialised endgame rules: value and scale-factor endgames, the registry by material key and the generic rules.
#pragma once

#include <type_traits>

#include "board/position.h"
#include "board/types.h"

namespace orvane::eval {

// Scale factor of the endgame half: 0 draw, 64 normal, 128 the maximum, 255 no opinion.
enum ScaleFactor : int {
    ScaleFactorDraw = 0,
    ScaleFactorNormal = 64,
    ScaleFactorMax = 128,
    ScaleFactorNone = 255,
};

enum EndgameCode : int {
    // Value endgames: their result replaces the whole classical evaluation.
    KNNK = 1,
    KNNKP,
    KXK,
    KBNK,
    KPK,
    KRKP,
    KRKB,
    KRKN,
    KQKP,
    KQKR,
    // Scale-factor endgames: they only scale the endgame half.
    KBPsK = 12,
    KQKRPs,
    KRPKR,
    KRPKB,
    KRPPKRP,
    KPsK,
    KBPKB,
    KBPPKB,
    KBPKN,
    KPKP,
};

constexpr EndgameCode FirstScaleCode = KBPsK;

// A rule for a fixed strong side. Value rules answer from the side to move's
// point of view; scale rules answer for the strong side.
template <typename T>
struct EndgameBase {
    explicit EndgameBase(Color c) : strong_side(c), weak_side(opponent(c)) {}
    virtual ~EndgameBase() = default;
    virtual T evaluate(const board::Position& pos) const = 0;

    Color strong_side;
    Color weak_side;
};

template <EndgameCode E, typename T = std::conditional_t<(E < FirstScaleCode), Value, ScaleFactor>>
struct Endgame : EndgameBase<T> {
    explicit Endgame(Color c) : EndgameBase<T>(c) {}
    T evaluate(const board::Position& pos) const override;
};

// Fills the registry and the generic rules; needs the bitboard tables, the
// hash keys and the KPK bitbase. Called once at start-up.
void init_endgames();

// The registered rule for a material key, or null.
const EndgameBase<Value>* value_endgame(Key material_key);
const EndgameBase<ScaleFactor>* scale_endgame(Key material_key);

// Generic rules selected by the material table's own tests, by strong side.
const EndgameBase<Value>* lone_king(Color strong);
const EndgameBase<ScaleFactor>* bishop_pawns_vs_king(Color strong);
const EndgameBase<ScaleFactor>* queen_vs_rook_pawns(Color strong);
const EndgameBase<ScaleFactor>* pawns_vs_king(Color strong);
const EndgameBase<ScaleFactor>* pawn_vs_pawn(Color strong);

// 90 at a corner, falling towards the centre: drives a king to the edge.
int push_to_edge(Square s);

}  // namespace orvane::eval
