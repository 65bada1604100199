// Win-draw-loss and distance-to-zeroing probes of Syzygy tables, with the capture resolution.
#include "tablebases/probe.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "tablebases/encoding.h"
#include "tablebases/registry.h"

namespace orvane::tablebases {

namespace {

// Finds the result of a position by turning it into an index and decoding the compressed value
// stored there. Both probes start in resolve, which searches captures recursively and asks
// table_value for the rest; table_value finds and maps the table, then runs position_index and
// decode_value. The DTZ probe reads a second table, or searches one ply when that table holds the
// other side. Failure travels through the shared status reference, so it has to be checked before
// a returned number is used. Moves are made and retracted on the caller's position.
constexpr Bitboard FirstAndLastRank = 0xFF000000000000FFull;

// Slot of the DTZ value map used for each result w, indexed by w + 2.
constexpr int ValueMapSlot[5] = {1, 3, 0, 2, 0};

// Building the number from single bytes makes the result independent of the host's byte order and
// of alignment.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t read32_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A tree node packs two 12-bit numbers into three bytes. Bytes 0x34 0x52 0x01 give left 0x234 (the
// low half of the middle byte on top) and right 0x015 (its high half at the bottom).
uint32_t tree_left(const CompressedSection& d, uint32_t s) {
    const uint8_t* p = d.pair_tree + 3 * s;
    return uint32_t(p[0] | (p[1] & 15) << 8);
}
uint32_t tree_right(const CompressedSection& d, uint32_t s) {
    const uint8_t* p = d.pair_tree + 3 * s;
    return uint32_t(p[1] >> 4 | p[2] << 4);
}

int sign_of(int v) { return (v > 0) - (v < 0); }

bool is_mate(const board::Position& pos) { return pos.in_check() && board::LegalMoveList(pos).size() == 0; }

// Stored value of the position in its table of `kind`: the WDL result, or
// the DTZ in plies for the known result `wdl`.
int table_value(const board::Position& pos, TableKind kind, int wdl, ProbeStatus& status) {
    // Two bare kings are a draw and need no table; status is left as it was.
    if (board::popcount(pos.pieces()) == 2)
        return 0;
    SyzygyTable* table = find_tables(pos.material_key(), kind);
    if (!table || !ensure_mapped(*table, pos) || (pos.type_pieces(Pawn) & FirstAndLastRank)) {
        status = ProbeFailed;
        return 0;
    }
    int file = 0, stm = 0;
    uint64_t index = 0;
    if (!position_index(*table, pos, file, stm, index)) {
        status = ProbeFailed;
        return 0;
    }
    const CompressedSection& d = table->sections[kind == DtzKind ? 0 : stm][file];
    // A DTZ section covers one side to move. Symmetric pawnless tables are exempt because
    // position_index turns such a position round when Black moves, so both sides share one
    // section.
    if (kind == DtzKind && (d.flags & FlagSideToMove) != stm && !(table->symmetric() && !table->has_pawns)) {
        status = ProbeOtherSide;
        return 0;
    }
    int value = decode_value(d, index, table->file_end);
    if (value < 0) {
        status = ProbeFailed;
        return 0;
    }
    if (kind == WdlKind) {
        if (value > 4) {
            status = ProbeFailed;
            return 0;
        }
        return value - 2;
    }
    if (d.flags & FlagMapped) {
        int unit = d.flags & FlagWide ? 2 : 1;
        // The decoded value is a position in the list for this result, and offsets count entries,
        // not bytes. With offset 10, value 3 and wide entries, at is 26 and bytes 26 and 27 are
        // read, so the bound must include the whole entry.
        uint64_t at = (uint64_t(d.map_offsets[ValueMapSlot[wdl + 2]]) + uint64_t(value)) * unit;
        if (at + unit > uint64_t(table->file_end - table->value_map)) {
            status = ProbeFailed;
            return 0;
        }
        value = unit == 2 ? read16(table->value_map + at) : table->value_map[at];
    }
    // Values not kept in plies count full moves and are doubled. A stored 5 becomes 11 plies here,
    // or 6 when the flag says plies.
    if ((wdl == ResultWin && !(d.flags & FlagWinPlies)) || (wdl == ResultLoss && !(d.flags & FlagLossPlies)) ||
        wdl == ResultCursedWin || wdl == ResultBlessedLoss)
        value *= 2;
    return value + 1;
}

// Best result over the captures (and, for DTZ, pawn moves), completed by the
// table when some other move exists.
int resolve(board::Position& pos, ProbeStatus& status, bool with_pawn_moves) {
    // Starting from the lowest result means a position without captures is decided by the table
    // alone.
    int best = ResultLoss;
    board::LegalMoveList moves(pos);
    int counted = 0;
    board::PositionState record;
    for (const ScoredMove& sm : moves) {
        Move m = sm.move;
        if (!pos.is_capture(m) && (!with_pawn_moves || type_of(pos.moved_piece(m)) != Pawn))
            continue;
        ++counted;
        pos.apply_move(m, record);
        // The sign changes because the opponent is now to move. Below the root only captures are
        // followed, whatever with_pawn_moves was.
        int v = -resolve(pos, status, false);
        pos.retract_move(m);
        if (status == ProbeFailed)
            return ResultDraw;
        if (v > best) {
            best = v;
            if (v >= ResultWin) {
                status = ProbeZeroingBest;
                return v;
            }
        }
    }
    // The table can be skipped only if the loop tried each legal move. With no legal moves counted
    // is 0, so mate and stalemate still go to the table.
    bool all_counted = counted > 0 && counted == moves.size();
    int value;
    if (all_counted)
        value = best;
    else {
        value = table_value(pos, WdlKind, ResultDraw, status);
        if (status == ProbeFailed)
            return ResultDraw;
    }
    // The better of search and table wins: a capture reaching 1 beats a stored 0. When best is a
    // loss or draw and quiet moves exist, the status stays ProbeOk, so the DTZ probe still reads
    // the table for a loss.
    if (best >= value) {
        status = best > ResultDraw || all_counted ? ProbeZeroingBest : ProbeOk;
        return best;
    }
    status = ProbeOk;
    return value;
}

const char* result_text(int w) {
    switch (w) {
    case -2: return "Loss";
    case -1: return "Blessed loss";
    case 0: return "Draw";
    case 1: return "Cursed win";
    case 2: return "Win";
    default: return "None";
    }
}

const char* status_text(int s) {
    switch (s) {
    case 0: return "Failed";
    case 1: return "Success";
    case -1: return "Probed opponent side";
    case 2: return "Best move zeroes DTZ";
    default: return "None";
    }
}

}  // namespace

namespace {

// A position's pieces in a table's terms: colours and squares flipped when
// the table's strong side is the other colour, the leading pawns first (the
// one of highest PawnSquareIndex in front), then the other pieces.
struct TablePieces {
    Square squares[MaxTablePieces];
    Piece pieces[MaxTablePieces];
    int size = 0;
    int lead = 0;
};

// Lists the pieces of pos for table t and sets file to the leading pawn's
// file folded onto a to d. False when a pawn table finds no leading pawn.
bool list_table_pieces(const SyzygyTable& t, const board::Position& pos, bool flip, TablePieces& tp, int& file) {
    int flip_color = flip ? 8 : 0, flip_squares = flip ? 56 : 0;
    Bitboard lead_pawns = 0;
    if (t.has_pawns) {
        // The first piece of the first section names the leading colour in table terms; flip_color
        // turns it into the colour on the board.
        Piece first = t.sections[0][0].pieces[0] ^ flip_color;
        lead_pawns = pos.pieces(color_of(first), Pawn);
        for (Bitboard b = lead_pawns; b; b &= b - 1) {
            tp.squares[tp.size] = board::lsb(b) ^ flip_squares;
            tp.pieces[tp.size++] = first;
        }
        tp.lead = tp.size;
        if (tp.lead == 0)
            return false;
        int best = 0;
        for (int i = 1; i < tp.lead; ++i)
            if (PawnSquareIndex[tp.squares[i]] > PawnSquareIndex[tp.squares[best]])
                best = i;
        // Only the squares are swapped, since the leading pawns are all the same piece.
        std::swap(tp.squares[0], tp.squares[best]);
        file = std::min(file_of(tp.squares[0]), 7 - file_of(tp.squares[0]));
    }

    for (Bitboard b = pos.pieces() ^ lead_pawns; b; b &= b - 1) {
        Square s = board::lsb(b);
        tp.squares[tp.size] = s ^ flip_squares;
        tp.pieces[tp.size++] = pos.piece_on(s) ^ flip_color;
    }
    return true;
}

// Index of the leading group: the leading pawns, or for a pawnless table
// the first two or three pieces once the board is mirrored into the a1-d1-d4
// triangle (and onto one side of its diagonal).
uint64_t leading_group_index(const SyzygyTable& t, const CompressedSection& d, Square* squares, int size, int lead) {
    uint64_t idx;
    if (t.has_pawns) {
        idx = LeadPawnIndex[lead][squares[0]];
        // Pawns behind the leader must be in ascending order for the combination sum. With a3
        // leading and h3 second, the index is 47 + Choose[1][44] = 91, just below the first index
        // for a4.
        std::stable_sort(squares + 1, squares + lead,
                         [](Square a, Square b) { return PawnSquareIndex[a] < PawnSquareIndex[b]; });
        for (int i = 1; i < lead; ++i)
            idx += Choose[i][PawnSquareIndex[squares[i]]];
        return idx;
    }
    // Pawnless positions may also be mirrored top to bottom. All squares move together, or the
    // relation between the pieces would change.
    if (squares[0] > 31)
        for (int i = 0; i < size; ++i)
            squares[i] ^= 56;
    // The first leading piece off the diagonal decides the reflection. Those before it lie on the
    // diagonal and would not move, so swapping rank and file starts at i: a2 (8) becomes b1 (1).
    for (int i = 0; i < d.group_lengths[0]; ++i) {
        if (diagonal_offset(squares[i]) == 0)
            continue;
        if (diagonal_offset(squares[i]) > 0)
            for (int j = i; j < size; ++j)
                squares[j] = ((squares[j] >> 3) | (squares[j] << 3)) & 63;
        break;
    }
    if (t.has_unique_pieces) {
        // Three different squares are numbered without gaps by subtracting how many earlier ones
        // lie below. Squares 1, 3 and 5 give a1 = 1 and a2 = 2, so idx = (0 * 63 + 2) * 62 + 3 =
        // 127.
        Square s0 = squares[0], s1 = squares[1], s2 = squares[2];
        int a1 = s1 > s0;
        int a2 = (s2 > s0) + (s2 > s1);
        // The four cases follow one another: first piece off the diagonal, then second, then
        // third, then all on it. Each starts at the summed size of those before, 31332 codes in
        // all.
        if (diagonal_offset(s0))
            idx = (uint64_t(TriangleIndex[s0]) * 63 + (s1 - a1)) * 62 + s2 - a2;
        else if (diagonal_offset(s1))
            idx = (6 * 63 + rank_of(s0) * 28 + uint64_t(BelowDiagonalIndex[s1])) * 62 + s2 - a2;
        else if (diagonal_offset(s2))
            idx = 6 * 63 * 62 + 4 * 28 * 62 + rank_of(s0) * 7 * 28 + (rank_of(s1) - a1) * 28 +
                  uint64_t(BelowDiagonalIndex[s2]);
        else
            idx = 6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + rank_of(s0) * 7 * 6 + (rank_of(s1) - a1) * 6 +
                  (rank_of(s2) - a2);
    } else
        idx = uint64_t(KingPairIndex[TriangleIndex[squares[0]]][squares[1]]);
    return idx;
}

// Adds the index of each further group (pieces of one kind, counted as
// combinations of the squares the earlier groups left free) to idx. False
// when a square falls outside what the table encodes.
bool add_group_indices(const SyzygyTable& t, const CompressedSection& d, Square* squares, uint64_t& idx) {
    Square* group = squares + d.group_lengths[0];
    bool remaining_pawns = t.has_pawns && t.pawn_counts[1] > 0;
    for (int next = 1; d.group_lengths[next]; ++next) {
        int len = d.group_lengths[next];
        std::sort(group, group + len);
        uint64_t n = 0;
        for (int i = 0; i < len; ++i) {
            int below = 0;
            for (const Square* s = squares; s < group; ++s)
                below += *s < group[i];
            // Squares taken by earlier groups are closed up, and the second side's pawns also drop
            // the first rank, so a free a2 counts as 0. A negative result would index outside
            // Choose.
            int at = group[i] - below - 8 * remaining_pawns;
            if (at < 0)
                return false;
            // Sorted squares give each combination its own number: free squares 3 and 5 yield
            // Choose[1][3] + Choose[2][5] = 3 + 10 = 13.
            n += Choose[i + 1][at];
        }
        remaining_pawns = false;
        idx += n * d.group_factors[next];
        group += len;
    }
    return true;
}

}  // namespace

bool position_index(const SyzygyTable& t, const board::Position& pos, int& file, int& stm, uint64_t& index) {
    // A different key means the colours are reversed against the table. In a symmetric table the
    // keys cannot tell, so Black to move is flipped too, which makes stm 0.
    bool flip = pos.material_key() != t.key || (t.symmetric() && pos.side_to_move() == Black);
    stm = pos.side_to_move() ^ int(flip);
    file = 0;
    if (board::popcount(pos.pieces()) != t.piece_count)
        return false;

    TablePieces tp;
    if (!list_table_pieces(t, pos, flip, tp, file))
        return false;
    Square* squares = tp.squares;
    Piece* pieces = tp.pieces;
    int size = tp.size, lead = tp.lead;

    // The section must be chosen before reordering, because it dictates the piece order and group
    // sizes used below.
    const CompressedSection& d = t.sections[t.kind == DtzKind ? 0 : stm][file];

    // Bring the pieces into the section's order.
    for (int i = lead; i < size - 1; ++i)
        for (int j = i + 1; j < size; ++j)
            if (d.pieces[i] == pieces[j]) {
                std::swap(pieces[i], pieces[j]);
                std::swap(squares[i], squares[j]);
                break;
            }

    // This has to follow the reordering: only now is squares[0] the piece that must stand on files
    // a to d.
    if (file_of(squares[0]) > 3)
        for (int i = 0; i < size; ++i)
            squares[i] ^= 7;

    uint64_t idx = leading_group_index(t, d, squares, size, lead) * d.group_factors[0];
    if (!add_group_indices(t, d, squares, idx))
        return false;
    index = idx;
    return idx < d.position_count();
}

int decode_value(const CompressedSection& d, uint64_t idx, const uint8_t* file_end) {
    // A section with one value for all its positions has no data to decode; the value sits in this
    // field.
    if (d.flags & FlagSingleValue)
        return d.min_symbol_length;

    uint64_t k = idx / d.span;
    if (k >= d.sparse_index_size)
        return -1;
    const uint8_t* entry = d.sparse_index + 6 * k;
    int64_t block = read32(entry);
    int64_t offset = read16(entry + 4);
    // A sparse entry points to the middle of its span. With span 64 and idx 200, entry 3 is read
    // and 200 % 64 - 32 = -24 is added to its offset.
    offset += int64_t(idx % d.span) - int64_t(d.span / 2);

    int64_t lengths = int64_t(d.block_length_count);
    while (offset < 0) {
        if (--block < 0 || block >= lengths)
            return -1;
        // Stored lengths are one less than the number of values. From offset -5, stepping back
        // into a block of length 99 gives -5 + 100 = 95.
        offset += read16(d.block_lengths + 2 * block) + 1;
    }
    while (true) {
        if (block >= lengths)
            return -1;
        int64_t length = read16(d.block_lengths + 2 * block);
        if (offset <= length)
            break;
        offset -= length + 1;
        ++block;
    }
    if (uint64_t(block) >= d.block_count)
        return -1;

    const uint8_t* ptr = d.data + uint64_t(block) * d.block_size;
    if (file_end - ptr < 8)
        return -1;
    uint64_t buf = uint64_t(read32_be(ptr)) << 32 | read32_be(ptr + 4);
    ptr += 8;
    int bits = 64;
    int min_len = d.min_symbol_length;
    int last = d.max_symbol_length - d.min_symbol_length;
    uint32_t symbols = uint32_t(d.symbol_lengths.size());
    uint32_t sym;
    while (true) {
        int len = 0;
        // Codes are compared left-aligned in 64 bits, and longer codes have smaller values, so the
        // first base not above buf gives the length. The limit at last keeps the scan inside the
        // table.
        while (len < last && buf < d.base[len])
            ++len;
        // The distance from the base, shifted down to the code's real width, is the symbol's place
        // among codes of that length. The result is checked before it indexes symbol_lengths.
        sym = uint32_t((buf - d.base[len]) >> (64 - len - min_len)) + read16(d.lowest_symbols + 2 * len);
        if (sym >= symbols)
            return -1;
        if (offset < int64_t(d.symbol_lengths[sym]) + 1)
            break;
        offset -= int64_t(d.symbol_lengths[sym]) + 1;
        len += min_len;
        buf <<= len;
        bits -= len;
        if (bits <= 32) {
            if (file_end - ptr < 4)
                return -1;
            bits += 32;
            // The new word goes directly below the unread bits: with 20 left, bits becomes 52 and
            // the word is shifted by 12.
            buf |= uint64_t(read32_be(ptr)) << (64 - bits);
            ptr += 4;
        }
    }

    // A symbol stands for a run of values, split between its two children. Offset picks the half
    // that holds the wanted value, until a symbol of length 0 keeps the value itself in its left
    // field.
    while (d.symbol_lengths[sym] != 0) {
        uint32_t left = tree_left(d, sym);
        if (offset < int64_t(d.symbol_lengths[left]) + 1)
            sym = left;
        else {
            offset -= int64_t(d.symbol_lengths[left]) + 1;
            sym = tree_right(d, sym);
        }
    }
    return int(tree_left(d, sym));
}

WdlResult probe_wdl_position(board::Position& pos, ProbeStatus& status) {
    // resolve reads status after each step, so a failure left from an earlier probe would be taken
    // for a new one.
    status = ProbeOk;
    return WdlResult(resolve(pos, status, false));
}

int probe_dtz_position(board::Position& pos, ProbeStatus& status) {
    status = ProbeOk;
    int w = resolve(pos, status, true);
    if (status == ProbeFailed || w == ResultDraw)
        return 0;
    if (status == ProbeZeroingBest)
        return zeroing_dtz(w);

    int d = table_value(pos, DtzKind, w, status);
    if (status == ProbeFailed)
        return 0;
    if (status != ProbeOtherSide)
        return (w == ResultCursedWin || w == ResultBlessedLoss ? d + 100 : d) * sign_of(w);

    // The table holds the other side to move: one ply of search.
    int min_dtz = 0xFFFF;
    board::LegalMoveList moves(pos);
    board::PositionState record;
    for (const ScoredMove& sm : moves) {
        Move m = sm.move;
        bool zeroing = pos.is_capture(m) || type_of(pos.moved_piece(m)) == Pawn;
        pos.apply_move(m, record);
        // A zeroing move restarts the count, so the result of the reply position is enough; a
        // quiet move needs that position's own DTZ.
        int dz = zeroing ? -zeroing_dtz(resolve(pos, status, false)) : -probe_dtz_position(pos, status);
        // A mating move counts as 1 and must be recognised before the extra ply is added and while
        // the move is still on the board.
        if (dz == 1 && is_mate(pos))
            min_dtz = 1;
        if (!zeroing)
            dz += sign_of(dz);
        // Only moves that keep the sign of the result count. A winner with 7 and 3 takes 3; a
        // loser with -7 and -3 takes -7, the longest defence.
        if (dz < min_dtz && sign_of(dz) == sign_of(w))
            min_dtz = dz;
        pos.retract_move(m);
        if (status == ProbeFailed)
            return 0;
    }
    // The start value remains when no move qualified, as for a side already mated.
    return min_dtz == 0xFFFF ? -1 : min_dtz;
}

std::string tablebase_report(const board::Position& pos) {
    if (board::popcount(pos.pieces()) > largest_table_pieces || pos.castling_rights() != 0)
        return std::string();
    board::PositionState record;
    board::Position copy;
    // The probes make moves, so they work on a copy of the const position.
    copy.set_from_fen(pos.to_fen(), pos.is_chess960(), &record, pos.owner());
    ProbeStatus wdl_status, dtz_status;
    int w = probe_wdl_position(copy, wdl_status);
    int dtz = probe_dtz_position(copy, dtz_status);
    std::ostringstream out;
    out << "\nTablebases WDL: " << std::setw(4) << result_text(w) << " (" << status_text(wdl_status) << ")"
        << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << status_text(dtz_status) << ")";
    return out.str();
}

}  // namespace orvane::tablebases
