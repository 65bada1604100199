// Training record format: one searched position packed in 32 bytes, with its score, game result and ply; file reading
// and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/position.h"
#include "board/types.h"

namespace orvane::tools {

// One record, 32 bytes, all fields little-endian, written back to back with
// no header, so that files can be appended to and concatenated:
//
//   bytes  0-7   occupied squares, bit s = square s (a1 = 0 ... h8 = 63)
//   bytes  8-23  piece codes of the occupied squares in rising square order,
//                4 bits each, low nibble first (codes of board/types.h:
//                1-6 white pawn..king, 9-14 black pawn..king); unused nibbles 0
//   byte  24     bit 0: black to move; bits 1-4: castling rights (1 2 4 8),
//                none for positions of Chess960 games
//   byte  25     en passant square, 64 when none
//   byte  26     half-move clock, at most 255
//   byte  27     game result from White's view: 1 win, 0 draw, -1 loss
//   bytes 28-29  search score, side to move's view, internal units (int16)
//   bytes 30-31  game ply of the position (uint16)
struct Record {
    uint64_t occupied;
    uint8_t pieces[16];
    uint8_t flags;
    uint8_t ep_square;
    uint8_t halfmove_clock;
    int8_t result;
    int16_t score;
    uint16_t ply;
};
static_assert(sizeof(Record) == 32, "records are 32 bytes on disk");

constexpr size_t RecordSize = 32;

// Packs `pos` with its search score; the result is filled in when the game ends.
Record pack_position(const board::Position& pos, int score, int ply);

// Piece on square `s` of the record (NoPiece when empty).
Piece record_piece(const Record& r, Square s);
inline Color record_side(const Record& r) { return Color(r.flags & 1); }

// The position mirrored left to right (file a <-> file h); castling rights
// and the en passant square are dropped. Scores and results stay valid for
// training since the evaluation of chess without castling is symmetric so.
Record mirror_files(const Record& r);

// FEN of the record's position (move number derived from the ply).
std::string record_fen(const Record& r);

// HalfKP features of the record for perspective `p`; returns their count (at most 30).
int record_features(const Record& r, Color p, int* out);

// Game result from the side to move's view: 1 win, 0.5 draw, 0 loss.
float record_stm_result(const Record& r);

// Byte encoding, independent of the host's byte order.
void encode_record(const Record& r, uint8_t* out);
Record decode_record(const uint8_t* in);

// Appends the records to `path`; false when the file cannot be written.
bool append_records(const std::string& path, const std::vector<Record>& records);

// Reads every whole record of `path` into `out` (appending); false when the
// file cannot be opened. A partial record at the end (an interrupted write) is ignored.
bool read_records(const std::string& path, std::vector<Record>& out);

}  // namespace orvane::tools
