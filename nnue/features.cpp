// HalfKP feature indices and the incremental first-layer accumulator kept in each position record.
#include "nnue/features.h"

#include <cstring>

#include "nnue/eval_owner.h"
#include "nnue/row_sums.h"
#include "nnue/wide_features.h"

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

inline void apply_rows(const int16_t* source, int16_t* dest, int16_t* copy, const int* removed, int removed_count,
                       const int* added, int added_count) {
    nnue::apply_rows<HalfDimensions>(first_layer->weights, source, dest, copy, removed, removed_count, added,
                                     added_count);
}

// Recomputes perspective `p` from the pieces: from the biases, or, through
// the owner's refresh store, from the sums last computed for this king
// square, changing only the pieces that differ since.
void refresh_perspective(const board::Position& pos, Accumulator& acc, Color p) {
    Square king = pos.king_square(p);
    RefreshCache* cache = pos.owner() ? static_cast<EvalOwner*>(pos.owner())->refresh_cache : nullptr;
    if (!cache) {
        int features[32];
        int n = active_features(pos, p, features);
        apply_rows(first_layer->biases, acc.values[p], nullptr, nullptr, 0, features, n);
        return;
    }
    if (cache->generation != network_generation) {
        for (auto& side : cache->entries)
            for (RefreshEntry& e : side) {
                std::memcpy(e.values, first_layer->biases, sizeof(e.values));
                std::memset(e.pieces, 0, sizeof(e.pieces));
            }
        cache->generation = network_generation;
    }
    RefreshEntry& e = cache->entries[p][king];
    // Each list holds at most the pieces of one board.
    int removed[64], added[64];
    int removed_count = 0, added_count = 0;
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt <= Queen; ++pt) {
            Piece pc = make_piece(c, pt);
            Bitboard now = pos.pieces(c, pt);
            Bitboard gone = e.pieces[c][pt] & ~now, come = now & ~e.pieces[c][pt];
            while (gone)
                removed[removed_count++] = feature_index(p, king, pc, board::pop_lsb(gone));
            while (come)
                added[added_count++] = feature_index(p, king, pc, board::pop_lsb(come));
            e.pieces[c][pt] = now;
        }
    apply_rows(e.values, e.values, acc.values[p], removed, removed_count, added, added_count);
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
    if (wide_network)
        return refresh_wide_accumulator(pos, acc);
    refresh_perspective(pos, acc, White);
    refresh_perspective(pos, acc, Black);
}

void ensure_accumulator(const board::Position& pos) {
    board::PositionState* cur = pos.state;
    Accumulator& acc = cur->accumulator;
    if (acc.computed)
        return;
    if (wide_network)
        return ensure_wide_accumulator(pos);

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
        apply_rows(source->accumulator.values[p], acc.values[p], nullptr, lists.removed, lists.removed_count,
                   lists.added, lists.added_count);
    }
    acc.computed = true;
}

}  // namespace orvane::nnue
