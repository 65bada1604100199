// Position's board updates, make and unmake of moves and null moves (declared in board/position.h).
#include "board/position.h"

#include <cstddef>
#include <cstring>

namespace orvane::board {

// Packed scores add modulo 2^32 (each half is read back as 16 bits); a board
// set up from arbitrary text may hold dozens of queens, whose sum must not be
// a signed overflow.
namespace {
Score wrapping_add(Score a, Score b) { return Score(unsigned(a) + unsigned(b)); }
}  // namespace

void Position::put_piece(Piece pc, Square s) {
    Bitboard b = SquareMask[s];
    board[s] = pc;
    type_sets[AllPieces] |= b;
    type_sets[type_of(pc)] |= b;
    color_sets[color_of(pc)] |= b;
    list_index[s] = piece_count[pc];
    piece_list[pc][piece_count[pc]++] = s;
    piece_count[color_of(pc) * 8]++;
    psq_score_ = wrapping_add(psq_score_, psq[pc][s]);
}

void Position::remove_piece(Square s) {
    Piece pc = board[s];
    Bitboard b = SquareMask[s];
    type_sets[AllPieces] ^= b;
    type_sets[type_of(pc)] ^= b;
    color_sets[color_of(pc)] ^= b;
    Square last = piece_list[pc][--piece_count[pc]];
    list_index[last] = list_index[s];
    piece_list[pc][list_index[last]] = last;
    piece_list[pc][piece_count[pc]] = NoSquare;
    piece_count[color_of(pc) * 8]--;
    psq_score_ = wrapping_add(psq_score_, -psq[pc][s]);
}

void Position::move_piece(Square from, Square to) {
    Piece pc = board[from];
    Bitboard b = SquareMask[from] | SquareMask[to];
    type_sets[AllPieces] ^= b;
    type_sets[type_of(pc)] ^= b;
    color_sets[color_of(pc)] ^= b;
    board[from] = NoPiece;
    board[to] = pc;
    list_index[to] = list_index[from];
    piece_list[pc][list_index[to]] = to;
    psq_score_ = wrapping_add(psq_score_, psq[pc][to] - psq[pc][from]);
}

namespace {

// Castling: the king goes to kt (g1 or c1, relative) and the rook, standing
// on the move's `to`, beside it on f1 or d1. Both leave first, since in
// Chess960 either may land where the other stood. Returns the rook's share of
// the key change.
Key castle_pieces(Position& pos, Color us, Piece king, Square from, Square to, Square kt, PieceChangeList& dp,
                  bool net) {
    Square rt = relative_square(us, to > from ? SqF1 : SqD1);
    Piece rook = make_piece(us, Rook);
    if (net) {
        dp.count = 2;
        dp.piece[0] = king, dp.from[0] = from, dp.to[0] = kt;
        dp.piece[1] = rook, dp.from[1] = to, dp.to[1] = rt;
    }
    pos.remove_piece(from);
    pos.remove_piece(to);
    pos.board[from] = pos.board[to] = NoPiece;
    pos.put_piece(king, kt);
    pos.put_piece(rook, rt);
    return PieceSquareKey[rook][to] ^ PieceSquareKey[rook][rt];
}

// Takes the captured piece off cs (behind the pawn for en passant) with its
// share of the keys and the material, and starts the material table's load
// early: the evaluation reads that entry next. Returns the piece's share of
// the key change.
Key take_captured(Position& pos, PositionState& ns, Color them, Piece captured, Square cs, bool en_passant,
                  PieceChangeList& dp, bool net) {
    if (type_of(captured) == Pawn)
        ns.pawn_key ^= PieceSquareKey[captured][cs];
    else
        ns.non_pawn_material[them] -= MaterialValue[MgPhase][captured];
    if (net) {
        dp.count = 2;
        dp.piece[1] = captured, dp.from[1] = cs, dp.to[1] = NoSquare;
    }
    pos.remove_piece(cs);
    if (en_passant)
        pos.board[cs] = NoPiece;
    ns.material_key ^= PieceSquareKey[captured][pos.piece_count[captured]];
    PositionOwner* owner = pos.owner_;
    if (owner && owner->material_records)
        __builtin_prefetch(owner->material_records +
                           (ns.material_key & owner->material_mask) * owner->material_record_bytes);
    ns.halfmove_clock = 0;
    return PieceSquareKey[captured][cs];
}

// Replaces the pawn that reached the last rank on `to` by the promoted piece;
// returns the share of the key change.
Key promote(Position& pos, PositionState& ns, Color us, Move m, Piece pawn, Square to, PieceChangeList& dp, bool net) {
    Piece p = make_piece(us, promoted_type(m));
    pos.remove_piece(to);
    pos.put_piece(p, to);
    if (net) {
        dp.to[0] = NoSquare;
        dp.piece[dp.count] = p, dp.from[dp.count] = NoSquare, dp.to[dp.count] = to;
        ++dp.count;
    }
    ns.pawn_key ^= PieceSquareKey[pawn][to];
    ns.material_key ^= PieceSquareKey[p][pos.piece_count[p] - 1] ^ PieceSquareKey[pawn][pos.piece_count[pawn]];
    ns.non_pawn_material[us] += MaterialValue[MgPhase][p];
    return PieceSquareKey[pawn][to] ^ PieceSquareKey[p][to];
}

// Plies back to the same position within the reversible moves, negated when
// that one had repeated too; 0 when there is none.
int repeat_distance_of(const PositionState& ns) {
    int e = ns.halfmove_clock < ns.null_distance ? ns.halfmove_clock : ns.null_distance;
    if (e < 4)
        return 0;
    const PositionState* p = ns.prior->prior;
    for (int i = 4; i <= e; i += 2) {
        p = p->prior->prior;
        if (p->key == ns.key)
            return p->repeat_distance ? -i : i;
    }
    return 0;
}

}  // namespace

void Position::apply_move(Move m, PositionState& ns, bool gives_check) {
    // Only the owning thread writes its counter: a relaxed load and store keep
    // the pool's concurrent reads race-free without a locked instruction.
    if (owner_)
        owner_->nodes_count.store(owner_->nodes_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    std::memcpy(static_cast<void*>(&ns), state, offsetof(PositionState, key));
    ns.prior = state;
    Key k = state->key ^ SideKey;
    state = &ns;

    ++game_ply_;
    ++ns.halfmove_clock;
    ++ns.null_distance;
    ns.accumulator.computed = false;
    PieceChangeList& dp = ns.changed_pieces;
    dp.count = 1;
    const bool net = record_changes;

    Color us = side_to_move_, them = opponent(us);
    Square from = move_from(m), to = move_to(m);
    MoveKind kind = move_kind(m);
    Piece pc = board[from];
    Piece captured = kind == EnPassantMove ? make_piece(them, Pawn) : board[to];

    if (kind == CastlingMove) {
        Square kt = relative_square(us, to > from ? SqG1 : SqC1);
        k ^= castle_pieces(*this, us, pc, from, to, kt, dp, net);
        captured = NoPiece;
        to = kt;
    }
    if (captured != NoPiece)
        k ^= take_captured(*this, ns, them, captured, kind == EnPassantMove ? to - pawn_push(us) : to,
                           kind == EnPassantMove, dp, net);

    k ^= PieceSquareKey[pc][from] ^ PieceSquareKey[pc][to];

    if (ns.ep_square != NoSquare) {
        k ^= EnPassantKey[file_of(ns.ep_square)];
        ns.ep_square = NoSquare;
    }

    if (ns.castling_rights) {
        int x = castling_mask[from] | castling_mask[to];
        if (x) {
            k ^= CastlingKey[ns.castling_rights];
            ns.castling_rights &= ~x;
            k ^= CastlingKey[ns.castling_rights];
        }
    }

    if (kind != CastlingMove) {
        if (net)
            dp.piece[0] = pc, dp.from[0] = from, dp.to[0] = to;
        move_piece(from, to);
    }

    if (type_of(pc) == Pawn) {
        // A double push leaves an en passant square only when a pawn can take on it.
        if ((to ^ from) == 16 && (PawnAttackTable[us][to - pawn_push(us)] & pieces(them, Pawn))) {
            ns.ep_square = to - pawn_push(us);
            k ^= EnPassantKey[file_of(ns.ep_square)];
        } else if (kind == PromotionMove) {
            k ^= promote(*this, ns, us, m, pc, to, dp, net);
        }
        ns.pawn_key ^= PieceSquareKey[pc][from] ^ PieceSquareKey[pc][to];
        ns.halfmove_clock = 0;
    }

    ns.captured = captured;
    ns.key = k;
    ns.checkers = gives_check ? attackers_of(king_square(them)) & pieces(us) : 0;
    side_to_move_ = them;
    compute_check_info();
    ns.repeat_distance = repeat_distance_of(ns);
}

void Position::retract_move(Move m) {
    Color us = opponent(side_to_move_);
    side_to_move_ = us;
    Square from = move_from(m), to = move_to(m);
    MoveKind kind = move_kind(m);

    if (kind == CastlingMove) {
        bool king_side = to > from;
        Square kt = relative_square(us, king_side ? SqG1 : SqC1);
        Square rt = relative_square(us, king_side ? SqF1 : SqD1);
        remove_piece(kt);
        remove_piece(rt);
        board[kt] = board[rt] = NoPiece;
        put_piece(make_piece(us, King), from);
        put_piece(make_piece(us, Rook), to);
    } else {
        if (kind == PromotionMove) {
            remove_piece(to);
            put_piece(make_piece(us, Pawn), to);
        }
        move_piece(to, from);
        Piece captured = state->captured;
        if (captured != NoPiece)
            put_piece(captured, kind == EnPassantMove ? to - pawn_push(us) : to);
    }
    state = state->prior;
    --game_ply_;
}

void Position::apply_null_move(PositionState& ns) {
    if (record_changes)
        std::memcpy(static_cast<void*>(&ns), state, sizeof(PositionState));
    else
        std::memcpy(static_cast<void*>(&ns), state, offsetof(PositionState, accumulator));
    ns.prior = state;
    ns.changed_pieces.count = 0;
    state = &ns;
    if (ns.ep_square != NoSquare) {
        ns.key ^= EnPassantKey[file_of(ns.ep_square)];
        ns.ep_square = NoSquare;
    }
    ns.key ^= SideKey;
    ++ns.halfmove_clock;
    ns.null_distance = 0;
    side_to_move_ = opponent(side_to_move_);
    compute_check_info();
    ns.repeat_distance = 0;
}

void Position::retract_null_move() {
    state = state->prior;
    side_to_move_ = opponent(side_to_move_);
}

}  // namespace orvane::board
