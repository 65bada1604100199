// The board: piece placement, side to move, per-ply records, setup, make/unmake and queries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "board/bitboard.h"
#include "board/fen.h"
#include "board/keys.h"
#include "board/network_state.h"
#include "board/position_owner.h"
#include "board/psqt.h"
#include "board/types.h"

// Accessors of Position (all inline, all const):
//   piece_on(s), empty(s), moved_piece(m)
//   pieces()                      all occupied squares
//   pieces(c)                     squares of colour c
//   pieces(c, pt)                 colour c, type pt
//   pieces(c, pt1, pt2)           colour c, either type
//   type_pieces(pt)               type pt, both colours
//   type_pieces(pt1, pt2)         either type, both colours
//   count(pc), count_all(c), squares(pc) (piece_list row), king_square(c)
//   side_to_move(), game_ply(), is_chess960(), owner(), psq_score()
//   key(), pawn_key(), material_key(), non_pawn_material(c), non_pawn_material()
//   checkers(), captured(), ep_square(), halfmove_clock(), null_distance(),
//   castling_rights(), repeat_distance(), king_blockers(c), pinning_sliders(c),
//   checking_squares(pt)
//   can_castle(cr), castling_impeded(cr), castling_rook(cr)
// The current record is also reachable directly as `pos.state`.

namespace orvane::board {

// Per-ply record. The fields from pawn_key to ep_square are copied on every
// move; the rest are recomputed.
struct PositionState {
    Key pawn_key;
    Key material_key;
    Value non_pawn_material[2];
    int castling_rights;
    int halfmove_clock;
    int null_distance;
    Square ep_square;

    Key key;
    Bitboard checkers;
    Piece captured;
    PositionState* prior;
    Bitboard king_blockers[2];
    Bitboard pinning_sliders[2];
    Bitboard checking_squares[PieceTypeSlots];
    int repeat_distance;
    Accumulator accumulator;
    PieceChangeList changed_pieces;
};

// Result of pin_blockers.
struct PinInfo {
    Bitboard blockers;
    Bitboard pinners;
};

// The board a search thread works on. Never allocates; callers own the
// records and keep them alive until the move is taken back. Not to be copied
// while records link to it: copy by setting up from FEN.
struct Position {
    Piece board[64];
    Bitboard type_sets[PieceTypeSlots];
    Bitboard color_sets[2];
    int piece_count[PieceSlots];
    Square piece_list[PieceSlots][16];
    int list_index[64];
    int castling_mask[64];
    Square castling_rook_[CastlingSlots];
    Bitboard castling_path[CastlingSlots];
    int game_ply_;
    Color side_to_move_;
    Score psq_score_;
    PositionOwner* owner_;
    PositionState* state;
    bool chess960_mode;
    bool shallow_node;  // written by the search, read by the classical evaluation
    // Whether making a move records the changed pieces and a null move copies
    // the accumulator: needed while the network evaluates. Kept by setup; the
    // search turns it off for its copies when the network is not in use.
    bool record_changes = true;

    // Setup. set_from_fen is memory-safe for any text; pieces that would land
    // off the board, on an occupied square or beyond the piece lists are
    // ignored, and so are castling letters without a matching king and rook.
    // Unless chess960, a right is kept only with the king on e1/e8 and the
    // rook in its corner.
    // Use fen_is_playable() to reject text that does not describe a playable
    // position.
    Position& set_from_fen(const std::string& fen, bool chess960, PositionState* record, PositionOwner* owner);
    // Position of an endgame code such as "KBNK" or "KRvK" with colour c as
    // the strong side; used only for material keys and piece sets.
    Position& set_from_code(const std::string& code, Color c, PositionState* record);
    std::string to_fen() const;
    // Text of the `d` command without the tablebase lines and without a final line end.
    std::string board_printout() const;

    // Make and unmake. The move must be legal; gives_check must equal move_gives_check(m).
    void apply_move(Move m, PositionState& record, bool gives_check);
    void apply_move(Move m, PositionState& record) { apply_move(m, record, move_gives_check(m)); }
    void retract_move(Move m);
    void apply_null_move(PositionState& record);
    void retract_null_move();

    // Attacks and pins.
    Bitboard attackers_of(Square s, Bitboard occ) const;
    Bitboard attackers_of(Square s) const { return attackers_of(s, pieces()); }
    PinInfo pin_blockers(Bitboard sliders, Square s) const;

    // Queries.
    bool is_legal(Move m) const;
    bool is_pseudo_legal(Move m) const;
    bool move_gives_check(Move m) const;
    bool exchange_at_least(Move m, Value threshold) const;
    Key predicted_key(Move m) const;
    bool draw_by_rule(int ply) const;
    bool upcoming_repetition(int ply) const;
    bool repeated_since_reset() const;
    bool king_zone_trapped() const;
    // Mirrors the board top to bottom and exchanges the colours; the record
    // chain before the flip is dropped (the current record is reused).
    void flip_sides();

    bool is_capture(Move m) const {
        return (!empty(move_to(m)) && move_kind(m) != CastlingMove) || move_kind(m) == EnPassantMove;
    }
    bool is_capture_or_promotion(Move m) const {
        return move_kind(m) != NormalMove ? move_kind(m) != CastlingMove : !empty(move_to(m));
    }
    bool is_advanced_pawn_push(Move m) const {
        return type_of(moved_piece(m)) == Pawn && relative_rank_of(side_to_move_, move_to(m)) >= Rank6;
    }
    bool in_check() const { return state->checkers != 0; }

    // Accessors.
    Piece piece_on(Square s) const { return board[s]; }
    bool empty(Square s) const { return board[s] == NoPiece; }
    Piece moved_piece(Move m) const { return board[move_from(m)]; }
    Bitboard pieces() const { return type_sets[AllPieces]; }
    Bitboard pieces(Color c) const { return color_sets[c]; }
    Bitboard pieces(Color c, PieceType pt) const { return color_sets[c] & type_sets[pt]; }
    Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const {
        return color_sets[c] & (type_sets[pt1] | type_sets[pt2]);
    }
    Bitboard type_pieces(PieceType pt) const { return type_sets[pt]; }
    Bitboard type_pieces(PieceType pt1, PieceType pt2) const { return type_sets[pt1] | type_sets[pt2]; }
    int count(Piece pc) const { return piece_count[pc]; }
    int count_all(Color c) const { return piece_count[c * 8]; }
    const Square* squares(Piece pc) const { return piece_list[pc]; }
    Square king_square(Color c) const { return piece_list[make_piece(c, King)][0]; }
    Color side_to_move() const { return side_to_move_; }
    int game_ply() const { return game_ply_; }
    bool is_chess960() const { return chess960_mode; }
    PositionOwner* owner() const { return owner_; }
    Score psq_score() const { return psq_score_; }

    Key key() const { return state->key; }
    Key pawn_key() const { return state->pawn_key; }
    Key material_key() const { return state->material_key; }
    Value non_pawn_material(Color c) const { return state->non_pawn_material[c]; }
    Value non_pawn_material() const { return state->non_pawn_material[White] + state->non_pawn_material[Black]; }
    Bitboard checkers() const { return state->checkers; }
    Piece captured() const { return state->captured; }
    Square ep_square() const { return state->ep_square; }
    int halfmove_clock() const { return state->halfmove_clock; }
    int null_distance() const { return state->null_distance; }
    int castling_rights() const { return state->castling_rights; }
    int repeat_distance() const { return state->repeat_distance; }
    Bitboard king_blockers(Color c) const { return state->king_blockers[c]; }
    Bitboard pinning_sliders(Color c) const { return state->pinning_sliders[c]; }
    Bitboard checking_squares(PieceType pt) const { return state->checking_squares[pt]; }
    bool can_castle(int cr) const { return (state->castling_rights & cr) != 0; }
    bool castling_impeded(int cr) const { return (castling_path[cr] & pieces()) != 0; }
    Square castling_rook(int cr) const { return castling_rook_[cr]; }

    // Board updates used by setup, make and unmake.
    void put_piece(Piece pc, Square s);
    void remove_piece(Square s);
    void move_piece(Square from, Square to);

  private:
    void add_castling_right(Color c, Square rook);
    void init_record();
    void compute_check_info();
    void compute_keys();
};

// Pieces of both colours that attack s, with occ as the occupancy for sliders.
inline Bitboard Position::attackers_of(Square s, Bitboard occ) const {
    return (PawnAttackTable[Black][s] & pieces(White, Pawn)) | (PawnAttackTable[White][s] & pieces(Black, Pawn)) |
           (StepAttacks[Knight][s] & type_sets[Knight]) |
           (rook_attacks(s, occ) & (type_sets[Rook] | type_sets[Queen])) |
           (bishop_attacks(s, occ) & (type_sets[Bishop] | type_sets[Queen])) | (StepAttacks[King][s] & type_sets[King]);
}

// Whether a pseudo-legal move leaves the own king safe; constant time.
inline bool Position::is_legal(Move m) const {
    Color us = side_to_move_, them = opponent(us);
    Square from = move_from(m), to = move_to(m);
    Square q = king_square(us);

    if (move_kind(m) == EnPassantMove) {
        Square c = to - pawn_push(us);
        Bitboard occ = (pieces() ^ SquareMask[from] ^ SquareMask[c]) | SquareMask[to];
        return !(rook_attacks(q, occ) & pieces(them, Rook, Queen)) &&
               !(bishop_attacks(q, occ) & pieces(them, Bishop, Queen));
    }
    if (move_kind(m) == CastlingMove) {
        Square t = relative_square(us, to > from ? SqG1 : SqC1);
        int step = t > from ? -1 : 1;
        for (Square s = t; s != from; s += step)
            if (attackers_of(s) & pieces(them))
                return false;
        // The rook may have shielded t along the first rank (a rook on b1
        // with the king going to c1); once it moves, t must still be safe.
        return !(rook_attacks(t, pieces() ^ SquareMask[to]) & pieces(them, Rook, Queen));
    }
    if (type_of(board[from]) == King)
        return !(attackers_of(to) & pieces(them));
    return !(state->king_blockers[us] & SquareMask[from]) || aligned(from, to, q);
}

}  // namespace orvane::board
