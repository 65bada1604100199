// HalfKP feature indices and the incremental first-layer accumulator kept in each position record.
#include "nnue/features.h"

#include <cstring>

namespace orvane::nnue {

namespace {

// At most four records of three changes each, for a perspective.
struct FeatureLists {
    int removed[12];
    int added[12];
    int removed_count = 0;
    int added_count = 0;
};

void append_changes(const board::Position& pos, const PieceChangeList& changes, Color p, FeatureLists& lists) {
    Square king = pos.king_square(p);
    for (int i = 0; i < changes.count; ++i) {
        Piece pc = changes.piece[i];
        if (type_of(pc) == King)
            continue;
        if (changes.from[i] != NoSquare)
            lists.removed[lists.removed_count++] = feature_index(p, king, pc, changes.from[i]);
        if (changes.to[i] != NoSquare)
            lists.added[lists.added_count++] = feature_index(p, king, pc, changes.to[i]);
    }
}

bool moved_own_king(const PieceChangeList& changes, Color p) {
    return changes.count > 0 && changes.piece[0] == make_piece(p, King);
}

// Sums wrap modulo 2^16 lane by lane, so the order of the rows does not matter.
inline void add_row(int16_t* values, int feature) {
    const int16_t* row = first_layer->weights + size_t(feature) * HalfDimensions;
    for (int i = 0; i < HalfDimensions; ++i)
        values[i] = int16_t(uint16_t(values[i]) + uint16_t(row[i]));
}

inline void subtract_row(int16_t* values, int feature) {
    const int16_t* row = first_layer->weights + size_t(feature) * HalfDimensions;
    for (int i = 0; i < HalfDimensions; ++i)
        values[i] = int16_t(uint16_t(values[i]) - uint16_t(row[i]));
}

// The row loops also get an AVX2 form, picked by the loader, on x86-64 POSIX
// builds; not under sanitizers, whose runtime is not ready when the loader
// runs the resolver.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORVANE_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_ROW_CLONES
#endif

ORVANE_ROW_CLONES void refresh_perspective(const board::Position& pos, Accumulator& acc, Color p) {
    int features[32];
    int n = active_features(pos, p, features);
    std::memcpy(acc.values[p], first_layer->biases, sizeof(acc.values[p]));
    for (int i = 0; i < n; ++i)
        add_row(acc.values[p], features[i]);
}

ORVANE_ROW_CLONES void update_perspective(const Accumulator& source, Accumulator& acc, Color p,
                                          const FeatureLists& lists) {
    std::memcpy(acc.values[p], source.values[p], sizeof(acc.values[p]));
    for (int i = 0; i < lists.removed_count; ++i)
        subtract_row(acc.values[p], lists.removed[i]);
    for (int i = 0; i < lists.added_count; ++i)
        add_row(acc.values[p], lists.added[i]);
}

}  // namespace

int active_features(const board::Position& pos, Color p, int* out) {
    int n = 0;
    Square king = pos.king_square(p);
    Bitboard b = pos.pieces() & ~pos.type_pieces(King);
    while (b) {
        Square s = board::pop_lsb(b);
        out[n++] = feature_index(p, king, pos.piece_on(s), s);
    }
    return n;
}

void refresh_accumulator(const board::Position& pos, Accumulator& acc) {
    refresh_perspective(pos, acc, White);
    refresh_perspective(pos, acc, Black);
}

void ensure_accumulator(const board::Position& pos) {
    board::PositionState* cur = pos.state;
    Accumulator& acc = cur->accumulator;
    if (acc.computed)
        return;

    // Per perspective, the nearest earlier record with valid sums and no move
    // of that side's king since is brought forward by the pieces that
    // changed on the way; the search often skips the network for a ply or
    // two (when the classical value decides), so looking a few plies back
    // saves most full recomputations. Farther back than that, recomputing
    // from the pieces is cheaper.
    constexpr int MaxPliesBack = 4;
    for (Color p : {White, Black}) {
        const board::PositionState* chain[MaxPliesBack];
        int plies = 0;
        const board::PositionState* st = cur;
        const board::PositionState* source = nullptr;
        while (plies < MaxPliesBack && st->prior && !moved_own_king(st->changed_pieces, p)) {
            chain[plies++] = st;
            if (st->prior->accumulator.computed) {
                source = st->prior;
                break;
            }
            st = st->prior;
        }
        if (!source) {
            refresh_perspective(pos, acc, p);
            continue;
        }
        FeatureLists lists;
        for (int k = plies - 1; k >= 0; --k)
            append_changes(pos, chain[k]->changed_pieces, p, lists);
        update_perspective(source->accumulator, acc, p, lists);
    }
    acc.computed = true;
}

}  // namespace orvane::nnue
