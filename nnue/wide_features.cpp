// Features of the wide network and its incremental first-layer accumulator kept in each position record.
#include "nnue/wide_features.h"

#include <cstring>

#include "nnue/eval_owner.h"
#include "nnue/row_sums.h"

namespace orvane::nnue {

namespace {

// At most four records of three changes each, for a perspective.
struct FeatureLists {
    int removed[12];
    int added[12];
    int removed_count = 0;
    int added_count = 0;
};

void append_changes(const PieceChangeList& changes, Color p, int slot, FeatureLists& lists) {
    for (int i = 0; i < changes.count; ++i) {
        Piece pc = changes.piece[i];
        if (changes.from[i] != NoSquare)
            lists.removed[lists.removed_count++] = wide_feature_index(p, slot, pc, changes.from[i]);
        if (changes.to[i] != NoSquare)
            lists.added[lists.added_count++] = wide_feature_index(p, slot, pc, changes.to[i]);
    }
}

// Whether the move of `changes` took p's king to another slot, which selects other rows for every piece.
bool changed_slot(const PieceChangeList& changes, Color p) {
    return changes.count > 0 && changes.piece[0] == make_piece(p, King) &&
           wide_king_slot(p, changes.from[0]) != wide_king_slot(p, changes.to[0]);
}

inline void apply_rows(const int16_t* source, int16_t* dest, int16_t* copy, const int* removed, int removed_count,
                       const int* added, int added_count) {
    nnue::apply_rows<WideDimensions>(wide_network->weights, source, dest, copy, removed, removed_count, added,
                                     added_count);
}

void refresh_perspective(const board::Position& pos, Accumulator& acc, Color p) {
    int slot = wide_king_slot(p, pos.king_square(p));
    WideRefreshCache* cache = pos.owner() ? static_cast<EvalOwner*>(pos.owner())->wide_refresh_cache : nullptr;
    if (!cache) {
        int features[64];
        int n = wide_active_features(pos, p, features);
        apply_rows(wide_network->biases, acc.values[p], nullptr, nullptr, 0, features, n);
        return;
    }
    if (cache->generation != network_generation) {
        for (auto& side : cache->entries)
            for (WideRefreshEntry& e : side) {
                std::memcpy(e.values, wide_network->biases, sizeof(e.values));
                std::memset(e.pieces, 0, sizeof(e.pieces));
            }
        cache->generation = network_generation;
    }
    WideRefreshEntry& e = cache->entries[p][slot];
    // Each list holds at most the pieces of one board.
    int removed[64], added[64];
    int removed_count = 0, added_count = 0;
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt <= King; ++pt) {
            Piece pc = make_piece(c, pt);
            Bitboard now = pos.pieces(c, pt);
            Bitboard gone = e.pieces[c][pt] & ~now, come = now & ~e.pieces[c][pt];
            while (gone)
                removed[removed_count++] = wide_feature_index(p, slot, pc, board::pop_lsb(gone));
            while (come)
                added[added_count++] = wide_feature_index(p, slot, pc, board::pop_lsb(come));
            e.pieces[c][pt] = now;
        }
    apply_rows(e.values, e.values, acc.values[p], removed, removed_count, added, added_count);
}

}  // namespace

int wide_active_features(const board::Position& pos, Color p, int* out) {
    int n = 0;
    int slot = wide_king_slot(p, pos.king_square(p));
    Bitboard b = pos.pieces();
    while (b) {
        Square s = board::pop_lsb(b);
        out[n++] = wide_feature_index(p, slot, pos.piece_on(s), s);
    }
    return n;
}

void refresh_wide_accumulator(const board::Position& pos, Accumulator& acc) {
    refresh_perspective(pos, acc, White);
    refresh_perspective(pos, acc, Black);
}

void ensure_wide_accumulator(const board::Position& pos) {
    board::PositionState* cur = pos.state;
    Accumulator& acc = cur->accumulator;
    if (acc.computed)
        return;
    // As for HalfKP: the nearest earlier record with valid sums, as long as
    // the king of the perspective kept its slot, is brought forward by the
    // pieces that changed on the way; farther back, a refresh is cheaper.
    constexpr int MaxPliesBack = 4;
    for (Color p : {White, Black}) {
        const board::PositionState* chain[MaxPliesBack];
        int plies = 0;
        const board::PositionState* st = cur;
        const board::PositionState* source = nullptr;
        while (plies < MaxPliesBack && st->prior && !changed_slot(st->changed_pieces, p)) {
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
        int slot = wide_king_slot(p, pos.king_square(p));
        for (int k = plies - 1; k >= 0; --k)
            append_changes(chain[k]->changed_pieces, p, slot, lists);
        apply_rows(source->accumulator.values[p], acc.values[p], nullptr, lists.removed, lists.removed_count,
                   lists.added, lists.added_count);
    }
    acc.computed = true;
}

}  // namespace orvane::nnue
