// Hash keys: the random key tables, the repetition tables built from them and the keys of a position.
#include "board/keys.h"

#include <cstring>
#include <utility>

#include "board/position.h"

namespace orvane::board {

// Draws the random numbers that identify positions, derives from them a lookup table of reversible
// piece moves, and hashes positions by XOR. The tables are global and shared by all positions, so
// init_keys() has to run before a key is computed. compute_keys() works from the whole board,
// while predicted_key() adjusts the current key without touching the board.
Key PieceSquareKey[PieceSlots][64];
Key EnPassantKey[8];
Key CastlingKey[CastlingSlots];
Key SideKey;
Key NoPawnsKey;
Key CycleKeys[8192];
Move CycleMoves[8192];

namespace {

constexpr Piece KeyedPieces[12] = {WhitePawn, WhiteKnight, WhiteBishop, WhiteRook, WhiteQueen, WhiteKing,
                                   BlackPawn, BlackKnight, BlackBishop, BlackRook, BlackQueen, BlackKing};

}  // namespace

void init_keys() {
    Rng64 rng(1070372);
    for (Piece pc : KeyedPieces)
        for (Square s = 0; s < 64; ++s)
            PieceSquareKey[pc][s] = rng.next();
    for (File f = FileA; f <= FileH; ++f)
        EnPassantKey[f] = rng.next();
    for (int cr = 0; cr < CastlingSlots; ++cr)
        CastlingKey[cr] = rng.next();
    SideKey = rng.next();
    NoPawnsKey = rng.next();

    std::memset(CycleKeys, 0, sizeof(CycleKeys));
    std::memset(CycleMoves, 0, sizeof(CycleMoves));
    for (Piece pc : KeyedPieces) {
        if (type_of(pc) == Pawn)
            continue;
        // XOR is symmetric, so one entry with s1 below s2 serves both directions of a move.
        for (Square s1 = 0; s1 < 64; ++s1)
            for (Square s2 = s1 + 1; s2 < 64; ++s2) {
                if (!(attacks_of(type_of(pc), s1, 0) & SquareMask[s2]))
                    continue;
                Move move = make_move(s1, s2);
                Key k = PieceSquareKey[pc][s1] ^ PieceSquareKey[pc][s2] ^ SideKey;
                int i = cycle_h1(k);
                // Cuckoo insertion: the new entry takes the slot and the one pushed out moves to
                // its own other slot, until a slot holding NoMove turns up. Key 0x00050003 has
                // slots 3 and 5, so when pushed out of 3 it goes to 5.
                while (true) {
                    std::swap(CycleKeys[i], k);
                    std::swap(CycleMoves[i], move);
                    if (move == NoMove)
                        break;
                    i = i == cycle_h1(k) ? cycle_h2(k) : cycle_h1(k);
                }
            }
    }
}

// Keys of the current record computed from scratch: the position key, the
// pawn key and the material key (one key per piece count).
void Position::compute_keys() {
    PositionState* st = state;
    st->key = 0;
    st->material_key = 0;
    st->pawn_key = NoPawnsKey;
    for (Square s = 0; s < 64; ++s) {
        Piece pc = board[s];
        if (pc == NoPiece)
            continue;
        st->key ^= PieceSquareKey[pc][s];
        if (type_of(pc) == Pawn)
            st->pawn_key ^= PieceSquareKey[pc][s];
    }
    if (st->ep_square != NoSquare)
        st->key ^= EnPassantKey[file_of(st->ep_square)];
    if (side_to_move_ == Black)
        st->key ^= SideKey;
    st->key ^= CastlingKey[st->castling_rights];
    // The square index stands for a running count here: two white knights XOR in entries 0 and 1,
    // and capturing one takes out entry 1.
    for (Piece pc : KeyedPieces)
        for (int n = 0; n < piece_count[pc]; ++n)
            st->material_key ^= PieceSquareKey[pc][n];
}

// Matches the key after apply_move() only for plain moves and captures that leave castling rights
// and the en passant square as they were.
Key Position::predicted_key(Move m) const {
    Square from = move_from(m), to = move_to(m);
    Piece pc = board[from];
    Key k = state->key ^ SideKey ^ PieceSquareKey[pc][to] ^ PieceSquareKey[pc][from];
    if (board[to] != NoPiece)
        k ^= PieceSquareKey[board[to]][to];
    return k;
}

}  // namespace orvane::board
