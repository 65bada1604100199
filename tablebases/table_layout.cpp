// Syzygy table records and the parser of a mapped WDL or DTZ file into its compressed sections.
#include "tablebases/table_layout.h"

#include <algorithm>

#include "tablebases/encoding.h"

namespace orvane::tablebases {

namespace {

// Bounds-checked reader over the mapped view. Offsets are file offsets, so
// alignment is counted from the start of the file (the view is page aligned).
struct Reader {
    // The first failed read clears ok for good, and later reads then give 0 or null without
    // moving. Callers can therefore read several fields and test ok once.
    const uint8_t* begin;
    const uint8_t* end;
    const uint8_t* at;
    bool ok = true;

    bool need(uint64_t n) {
        // Comparing n with the bytes left avoids forming at + n, which could run past the view or
        // wrap for a huge n taken from the file.
        if (ok && n > uint64_t(end - at))
            ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? *at++ : 0; }
    uint16_t u16() {
        if (!need(2))
            return 0;
        // Assembling the value byte by byte works at odd addresses and on hosts of either byte
        // order.
        uint16_t v = uint16_t(at[0] | at[1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4))
            return 0;
        uint32_t v = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        at += 4;
        return v;
    }
    // Returns the current address and moves n bytes on, or null when past the end.
    const uint8_t* take(uint64_t n) {
        if (!need(n))
            return nullptr;
        const uint8_t* p = at;
        at += n;
        return p;
    }
    void align(uint64_t a) {
        uint64_t off = uint64_t(at - begin);
        // The outer modulo makes the padding 0 at an aligned offset. With a = 64, offset 70 gives
        // 58 and offset 128 gives 0.
        uint64_t pad = (a - off % a) % a;
        take(pad);
    }
    uint64_t offset() const { return uint64_t(at - begin); }
};

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool valid_piece_code(int pc) { return (pc >= 1 && pc <= 6) || (pc >= 9 && pc <= 14); }

// Splits a section's pieces into groups and computes the group factors.
bool set_groups(const SyzygyTable& t, CompressedSection& d, const int order[2], int file) {
    int n = 0;
    // In a pawnless table the first 2 or 3 pieces form one group even though they differ. With
    // pawns, 0 lets the loop group purely by equal neighbours.
    int first_len = t.has_pawns ? 0 : t.has_unique_pieces ? 3 : 2;
    d.group_lengths[0] = 1;
    for (int i = 1; i < t.piece_count; ++i)
        if (i < first_len || d.pieces[i] == d.pieces[i - 1])
            d.group_lengths[n]++;
        else
            d.group_lengths[++n] = 1;
    d.group_lengths[++n] = 0;

    // Group lengths index LeadPawnGroupSize and Choose below, so long ones are refused first.
    for (int g = 0; g < n; ++g)
        if (d.group_lengths[g] > 5)
            return false;
    bool pp = t.has_pawns && t.pawn_counts[1] > 0;
    if (pp && n < 2)
        return false;
    // The first group also grows when the piece after it equals its last one, and falls short when
    // the table has too few pieces. Its fixed size of 31332 or 462 fits neither case.
    if (!t.has_pawns && d.group_lengths[0] != first_len)
        return false;

    // Groups from here on take the steps that order does not claim. Group 0, and group 1 when both
    // sides have pawns, take the step their order nibble names.
    int next = pp ? 2 : 1;
    int free_squares = 64 - d.group_lengths[0] - (pp ? d.group_lengths[1] : 0);
    uint64_t factor = 1;
    // The factors form a mixed-radix number: a group's factor is the product of the sizes of the
    // groups placed before it. With lengths {2, 2}, no pawns and order[0] = 0, group 0 gets 1,
    // group 1 gets 462, and the total is 462 * Choose[2][62]. With order[0] = 1, group 1 gets 1
    // and group 0 gets Choose[2][62].
    for (int k = 0; next < n || k == order[0] || k == order[1]; ++k) {
        if (k > 15)
            return false;
        if (k == order[0]) {
            d.group_factors[0] = factor;
            factor *= t.has_pawns ? LeadPawnGroupSize[d.group_lengths[0]][file] : t.has_unique_pieces ? 31332 : 462;
        } else if (k == order[1]) {
            if (!pp)
                return false;
            d.group_factors[1] = factor;
            // Pawns have 48 squares, less those the leading pawns occupy: with two leading pawns
            // and one other, Choose[1][46].
            factor *= Choose[d.group_lengths[1]][48 - d.group_lengths[0]];
        } else {
            if (next >= n || free_squares < d.group_lengths[next])
                return false;
            d.group_factors[next] = factor;
            factor *= Choose[d.group_lengths[next]][free_squares];
            free_squares -= d.group_lengths[next++];
        }
    }
    // The full product lands on the index of the zero terminator, where position_count looks for
    // it.
    d.group_factors[n] = factor;
    return true;
}

// Symbol lengths of the pair tree, children first; a cycle or a child out of
// range makes the section malformed.
bool set_symbol_lengths(CompressedSection& d, uint32_t count) {
    // The walk keeps its own stack because the depth of the tree comes from the file and recursion
    // could exhaust the thread's stack.
    d.symbol_lengths.assign(count, 0);
    std::vector<uint8_t> state(count, 0);  // 0 new, 1 on the stack, 2 done
    std::vector<uint32_t> stack;
    auto left_of = [&](uint32_t s) {
        // Three bytes pack two 12-bit child numbers. Bytes 34 12 AB (hex) give left 234 and right
        // AB1.
        const uint8_t* p = d.pair_tree + 3 * s;
        return uint32_t(p[0] | (p[1] & 15) << 8);
    };
    auto right_of = [&](uint32_t s) {
        const uint8_t* p = d.pair_tree + 3 * s;
        return uint32_t(p[1] >> 4 | p[2] << 4);
    };

    for (uint32_t root = 0; root < count; ++root) {
        if (state[root] == 2)
            continue;
        stack.push_back(root);
        state[root] = 1;
        while (!stack.empty()) {
            uint32_t s = stack.back();
            // A right child of 4095 marks a leaf, which stands for one value. Lengths are stored
            // minus 1, hence 0.
            if (right_of(s) == 4095) {
                d.symbol_lengths[s] = 0;
                state[s] = 2;
                stack.pop_back();
                continue;
            }
            uint32_t l = left_of(s), r = right_of(s);
            if (l >= count || r >= count)
                return false;
            bool pushed = false;
            // Only one child is pushed per visit, and the parent is looked at again once that
            // child is done. Pushing both would mark the right child as on the stack, and a left
            // subtree sharing it would look like a cycle.
            for (uint32_t c : {l, r}) {
                if (state[c] == 1)
                    return false;
                if (state[c] == 0) {
                    state[c] = 1;
                    stack.push_back(c);
                    pushed = true;
                    break;
                }
            }
            if (pushed)
                continue;
            // (l + 1) + (r + 1) values, stored minus 1, make l + r + 1, so two leaves give 1.
            // Shared children can double the length at every level, so it is capped instead of
            // wrapping.
            uint64_t len = uint64_t(d.symbol_lengths[l]) + d.symbol_lengths[r] + 1;
            d.symbol_lengths[s] = uint32_t(std::min<uint64_t>(len, 0xFFFFFFFFu));
            state[s] = 2;
            stack.pop_back();
        }
    }
    return true;
}

// Section header: block geometry, canonical code and pair tree.
bool set_sizes(CompressedSection& d, Reader& in) {
    d.flags = in.u8();
    if (d.flags & FlagSingleValue) {
        // The zero counts make the later passes of parse_table take no bytes for this section.
        d.block_count = d.span = d.block_length_count = d.sparse_index_size = 0;
        d.min_symbol_length = in.u8();
        return in.ok;
    }
    // Needs the group factors, so set_groups must have run on this section.
    uint64_t positions = d.position_count();
    int b = in.u8(), s = in.u8();
    if (b > 30 || s > 30 || s < 1)
        return false;
    d.block_size = uint64_t(1) << b;
    d.span = uint64_t(1) << s;
    // One index entry per span of positions, rounded up: 1000 positions with a span of 256 need 4.
    d.sparse_index_size = (positions + d.span - 1) / d.span;
    int padding = in.u8();
    d.block_count = in.u32();
    d.block_length_count = d.block_count + padding;
    d.max_symbol_length = in.u8();
    d.min_symbol_length = in.u8();
    // A minimum length of 0 would make the shift of base[0] below 64 bits wide, which is
    // undefined.
    if (!in.ok || d.min_symbol_length < 1 || d.max_symbol_length < d.min_symbol_length ||
        d.max_symbol_length > MaxSymbolBits)
        return false;
    int lengths = d.max_symbol_length - d.min_symbol_length + 1;
    d.lowest_symbols = in.take(uint64_t(2) * lengths);
    if (!d.lowest_symbols)
        return false;

    // Bases are built from the longest code length down to the shortest. With lengths 1 to 2 and
    // lowest symbols {2, 0}, base[1] is 0 and base[0] is (0 + 2 - 0) / 2 = 1.
    d.base[lengths - 1] = 0;
    for (int i = lengths - 2; i >= 0; --i)
        d.base[i] = (d.base[i + 1] + read16(d.lowest_symbols + 2 * i) - read16(d.lowest_symbols + 2 * (i + 1))) / 2;
    // Left-aligns each base in 64 bits. In the example above base[0] becomes 1 << 63, so a bit
    // stream starting with 1 holds a one-bit code and one starting with 0 a two-bit code.
    for (int i = 0; i < lengths; ++i)
        d.base[i] <<= 64 - i - d.min_symbol_length;

    uint32_t count = in.u16();
    d.pair_tree = in.take(uint64_t(3) * count);
    if (!d.pair_tree || count == 0)
        return false;
    // An odd number of 3-byte entries ends on an odd length, so one padding byte follows: 5
    // symbols take 15 + 1 bytes.
    in.take(count & 1);
    return in.ok && set_symbol_lengths(d, count);
}

// Value map of a DTZ file: four runs of values per mapped file.
bool set_dtz_map(SyzygyTable& t, Reader& in, int files) {
    t.value_map = in.at;
    for (int f = 0; f < files; ++f) {
        // Only side 0 is visited, since parse_table gives DTZ tables a single side.
        CompressedSection& d = t.sections[0][f];
        if (!(d.flags & FlagMapped))
            continue;
        if (d.flags & FlagWide) {
            in.align(2);
            for (int i = 0; i < 4; ++i) {
                uint64_t from_map = uint64_t(in.at - t.value_map);
                // Wide offsets count 16-bit units, and the + 1 steps over the run's count word: a
                // run 10 bytes into the map gives 6, which is byte 12.
                d.map_offsets[i] = uint32_t(from_map / 2 + 1);
                uint32_t n = in.u16();
                in.take(uint64_t(2) * n);
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                // Here offsets count bytes and the + 1 skips the count byte. An empty run is
                // allowed and simply takes nothing.
                d.map_offsets[i] = uint32_t(in.at - t.value_map + 1);
                uint32_t n = in.u8();
                in.take(n);
            }
        }
    }
    in.align(2);
    return in.ok;
}

}  // namespace

uint64_t CompressedSection::position_count() const {
    int n = 0;
    while (n < MaxTablePieces && group_lengths[n])
        ++n;
    return group_factors[n];
}

// The atomic flag rules out plain assignment of the struct, so the facts are copied one by one.
// The kind stays as it was, so tables of different kinds can share a signature.
void SyzygyTable::copy_facts(const SyzygyTable& other) {
    key = other.key;
    key2 = other.key2;
    piece_count = other.piece_count;
    has_pawns = other.has_pawns;
    has_unique_pieces = other.has_unique_pieces;
    pawn_counts[0] = other.pawn_counts[0];
    pawn_counts[1] = other.pawn_counts[1];
    std::copy(std::begin(other.piece_codes_count), std::end(other.piece_codes_count), piece_codes_count);
}

// The signature facts, mapping and file_end must be set beforehand. Each pass covers all sections
// before the next begins, as the file stores them in that order. The sections keep pointers into
// the mapping, which must outlive their use, and may be partly filled when the result is false.
bool parse_table(SyzygyTable& t, const uint8_t* data) {
    const uint8_t* file_begin = static_cast<const uint8_t*>(t.mapping.data);
    // Reading starts at data, but offsets count from the start of the file, so the alignments
    // include the magic.
    Reader in{file_begin, t.file_end, data};

    uint8_t header = in.u8();
    if (!in.ok || bool(header & 2) != t.has_pawns || (t.kind == WdlKind && bool(header & 1) != !t.symmetric()))
        return false;

    // A symmetric signature reads the same with colours exchanged, so one side is enough.
    int sides = t.kind == WdlKind && !t.symmetric() ? 2 : 1;
    int files = t.has_pawns ? 4 : 1;
    bool pp = t.has_pawns && t.pawn_counts[1] > 0;

    for (int f = 0; f < files; ++f) {
        uint8_t a = in.u8();
        uint8_t b = pp ? in.u8() : 0;
        // Low nibbles belong to side 0 and high nibbles to side 1: a = 0x10 places the leading
        // group at step 0 for side 0 and step 1 for side 1. Without pawns on both sides the second
        // entry is 0xF.
        int order[2][2] = {{a & 0xF, pp ? b & 0xF : 0xF}, {a >> 4, pp ? b >> 4 : 0xF}};
        for (int k = 0; k < t.piece_count; ++k) {
            uint8_t v = in.u8();
            for (int i = 0; i < sides; ++i)
                t.sections[i][f].pieces[k] = i ? v >> 4 : v & 0xF;
        }
        if (!in.ok)
            return false;
        for (int i = 0; i < sides; ++i) {
            CompressedSection& d = t.sections[i][f];
            // The section must hold exactly the signature's pieces, the leading
            // pawns first in tables with pawns.
            int counts[16] = {};
            for (int k = 0; k < t.piece_count; ++k) {
                if (!valid_piece_code(d.pieces[k]))
                    return false;
                counts[d.pieces[k]]++;
            }
            if (!std::equal(std::begin(counts), std::end(counts), std::begin(t.piece_codes_count)))
                return false;
            if (t.has_pawns && type_of(d.pieces[0]) != Pawn)
                return false;
            if (!set_groups(t, d, order[i], f))
                return false;
            // All pawns of the leading colour must stand together. An order such as pawn, king,
            // pawn would give a first group of 1 against a count of 2.
            if (t.has_pawns && d.group_lengths[0] != counts[d.pieces[0]])
                return false;
            // The remaining-pawns group is indexed over ranks 2..7 only.
            if (pp && type_of(d.pieces[d.group_lengths[0]]) != Pawn)
                return false;
        }
    }
    in.align(2);

    for (int f = 0; f < files; ++f)
        for (int i = 0; i < sides; ++i)
            if (!set_sizes(t.sections[i][f], in))
                return false;

    if (t.kind == DtzKind && !set_dtz_map(t, in, files))
        return false;

    for (int f = 0; f < files; ++f)
        for (int i = 0; i < sides; ++i) {
            CompressedSection& d = t.sections[i][f];
            // Bounding the entry count by the file size keeps the multiplication by 6 from
            // wrapping to a small number that would pass the reader's check.
            if (d.sparse_index_size > uint64_t(t.file_end - file_begin))
                return false;
            d.sparse_index = in.take(d.sparse_index_size * 6);
            if (!in.ok)
                return false;
        }
    for (int f = 0; f < files; ++f)
        for (int i = 0; i < sides; ++i) {
            CompressedSection& d = t.sections[i][f];
            if (d.block_length_count > uint64_t(t.file_end - file_begin))
                return false;
            d.block_lengths = in.take(d.block_length_count * 2);
            if (!in.ok)
                return false;
        }
    for (int f = 0; f < files; ++f)
        for (int i = 0; i < sides; ++i) {
            CompressedSection& d = t.sections[i][f];
            in.align(64);
            // Keeps a section's data within 2^40 bytes: blocks of 2^30 bytes allow at most 1024.
            // Single-value sections leave block_size at 0, so the max avoids a division by zero.
            if (d.block_count > (uint64_t(1) << 40) / std::max<uint64_t>(d.block_size, 1))
                return false;
            d.data = in.take(d.block_count * d.block_size);
            if (!in.ok)
                return false;
        }
    return true;
}

}  // namespace orvane::tablebases
