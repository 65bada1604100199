// Training record format: packing positions, FEN and feature extraction, reading and appending files.
#include "tools/network/datagen/record.h"

#include <cstdio>
#include <cstring>

#include "board/bitboard.h"
#include "nnue/features.h"

namespace orvane::tools {

// Converts positions to 32-byte records and back into pieces, mirrored copies, FEN text, feature
// indices and file bytes. A piece's square is not stored with it: the n-th nibble of `pieces`
// belongs to the n-th set bit of `occupied`, so the packing and reading code must walk squares in
// rising order. Packing leaves the result at 0 for the caller to set. The file functions run the
// byte encoding over whole files, so the struct's memory layout never reaches the disk.
Record pack_position(const board::Position& pos, int score, int ply) {
    Record r;
    std::memset(&r, 0, sizeof r);
    r.occupied = pos.pieces();
    int n = 0;
    for (Square s = 0; s < 64; ++s) {
        Piece pc = pos.piece_on(s);
        if (pc == NoPiece)
            continue;
        // An even n takes the low nibble, an odd n the high one: the third piece (n = 2) goes to
        // the low half of pieces[1]. The OR relies on the memset above.
        r.pieces[n / 2] |= uint8_t(pc << (4 * (n % 2)));
        ++n;
    }
    // Rights of Chess960 positions are left out: the format's rights are those of
    // rooks in the corners, and the network's features do not see them.
    int castling = pos.is_chess960() ? 0 : pos.castling_rights();
    r.flags = uint8_t((pos.side_to_move() == Black ? 1 : 0) | (castling << 1));
    r.ep_square = uint8_t(pos.ep_square());
    r.halfmove_clock = uint8_t(pos.halfmove_clock() > 255 ? 255 : pos.halfmove_clock());
    r.result = 0;
    // The range is symmetric, so a stored score can be negated without leaving int16.
    r.score = int16_t(score > 32767 ? 32767 : score < -32767 ? -32767 : score);
    r.ply = uint16_t(ply);
    return r;
}

Piece record_piece(const Record& r, Square s) {
    uint64_t bit = uint64_t(1) << s;
    if (!(r.occupied & bit))
        return NoPiece;
    // Counts the occupied squares below `s`, which is the piece's nibble index. With squares 0, 4
    // and 12 occupied, square 12 gives n = 2.
    int n = __builtin_popcountll(r.occupied & (bit - 1));
    return Piece((r.pieces[n / 2] >> (4 * (n % 2))) & 15);
}

Record mirror_files(const Record& r) {
    Record m = r;
    m.occupied = 0;
    std::memset(m.pieces, 0, sizeof m.pieces);
    Piece board[64];
    // s ^ 7 flips the file and keeps the rank: e2 (12) becomes d2 (11). This reverses the order
    // within each rank, so the nibbles are packed anew instead of copied.
    for (Square s = 0; s < 64; ++s)
        board[s ^ 7] = record_piece(r, s);
    int n = 0;
    for (Square s = 0; s < 64; ++s)
        if (board[s] != NoPiece) {
            m.occupied |= uint64_t(1) << s;
            m.pieces[n / 2] |= uint8_t(board[s] << (4 * (n % 2)));
            ++n;
        }
    m.flags = r.flags & 1;
    m.ep_square = 64;
    return m;
}

std::string record_fen(const Record& r) {
    Piece pieces[64];
    for (Square s = 0; s < 64; ++s)
        pieces[s] = record_piece(r, s);
    std::string fen = board::placement_text(pieces);
    fen += record_side(r) == Black ? " b " : " w ";
    int cr = r.flags >> 1;
    if (!cr)
        fen += '-';
    if (cr & WhiteKingSide)
        fen += 'K';
    if (cr & WhiteQueenSide)
        fen += 'Q';
    if (cr & BlackKingSide)
        fen += 'k';
    if (cr & BlackQueenSide)
        fen += 'q';
    fen += ' ';
    // Square 20 gives "e3": 20 % 8 = 4 and 20 / 8 = 2.
    if (r.ep_square < 64) {
        fen += char('a' + r.ep_square % 8);
        fen += char('1' + r.ep_square / 8);
    } else
        fen += '-';
    // Plies 0 and 1 are both move 1, ply 2 starts move 2.
    fen += ' ' + std::to_string(r.halfmove_clock) + ' ' + std::to_string(r.ply / 2 + 1);
    return fen;
}

// Works in two passes because each index depends on the square of p's king, which may come after
// other pieces in square order. Kings give no feature themselves. `out` needs room for every other
// piece.
int record_features(const Record& r, Color p, int* out) {
    Square kings[2] = {NoSquare, NoSquare};
    Square squares[32];
    Piece pieces[32];
    int n = 0;
    for (uint64_t b = r.occupied; b; b &= b - 1) {
        Square s = Square(__builtin_ctzll(b));
        Piece pc = Piece((r.pieces[n / 2] >> (4 * (n % 2))) & 15);
        squares[n] = s;
        pieces[n] = pc;
        ++n;
        if (type_of(pc) == King)
            kings[color_of(pc)] = s;
    }
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (type_of(pieces[i]) != King)
            out[count++] = nnue::feature_index(p, kings[p], pieces[i], squares[i]);
    return count;
}

float record_stm_result(const Record& r) {
    float white = r.result > 0 ? 1.0f : r.result < 0 ? 0.0f : 0.5f;
    return record_side(r) == White ? white : 1.0f - white;
}

void encode_record(const Record& r, uint8_t* out) {
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(r.occupied >> (8 * i));
    std::memcpy(out + 8, r.pieces, 16);
    out[24] = r.flags;
    out[25] = r.ep_square;
    out[26] = r.halfmove_clock;
    out[27] = uint8_t(r.result);
    // Going through uint16_t keeps the two's complement bits: -2 is stored as FE FF, and
    // decode_record turns it back into -2.
    out[28] = uint8_t(uint16_t(r.score));
    out[29] = uint8_t(uint16_t(r.score) >> 8);
    out[30] = uint8_t(r.ply);
    out[31] = uint8_t(r.ply >> 8);
}

Record decode_record(const uint8_t* in) {
    Record r;
    r.occupied = 0;
    for (int i = 0; i < 8; ++i)
        r.occupied |= uint64_t(in[i]) << (8 * i);
    std::memcpy(r.pieces, in + 8, 16);
    r.flags = in[24];
    r.ep_square = in[25];
    r.halfmove_clock = in[26];
    r.result = int8_t(in[27]);
    r.score = int16_t(uint16_t(in[28] | (in[29] << 8)));
    r.ply = uint16_t(in[30] | (in[31] << 8));
    return r;
}

bool append_records(const std::string& path, const std::vector<Record>& records) {
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        return false;
    std::vector<uint8_t> bytes(records.size() * RecordSize);
    for (size_t i = 0; i < records.size(); ++i)
        encode_record(records[i], bytes.data() + i * RecordSize);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it can also fail
    // itself when it flushes buffered bytes.
    return std::fclose(f) == 0 && ok;
}

bool read_records(const std::string& path, std::vector<Record>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[RecordSize * 4096];
    size_t carry = 0;
    while (true) {
        size_t got = std::fread(buffer + carry, 1, sizeof buffer - carry, f);
        size_t total = carry + got;
        size_t whole = total / RecordSize;
        for (size_t i = 0; i < whole; ++i)
            out.push_back(decode_record(buffer + i * RecordSize));
        // Bytes short of a whole record move to the front and are completed by the next read: 100
        // bytes give 3 records and a carry of 4. What is left when a read returns nothing is
        // dropped.
        carry = total - whole * RecordSize;
        std::memmove(buffer, buffer + whole * RecordSize, carry);
        if (got == 0)
            break;
    }
    std::fclose(f);
    return true;
}

}  // namespace orvane::tools
