// Syzygy table records and the parser of a mapped WDL or DTZ file into its compressed sections.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/types.h"
#include "platform/platform.h"

namespace orvane::tablebases {

enum TableKind { WdlKind = 0, DtzKind = 1 };

// Section flag bits.
constexpr uint8_t FlagSideToMove = 1;
constexpr uint8_t FlagMapped = 2;
constexpr uint8_t FlagWinPlies = 4;
constexpr uint8_t FlagLossPlies = 8;
constexpr uint8_t FlagWide = 16;
constexpr uint8_t FlagSingleValue = 128;

constexpr int MaxTablePieces = 7;
constexpr int MaxSymbolBits = 32;

// One compressed value stream: a side to move and, with pawns, a file of the leading pawn.
struct CompressedSection {
    uint8_t flags = 0;
    Piece pieces[MaxTablePieces] = {};                // piece codes in encoding order
    int group_lengths[MaxTablePieces + 1] = {};       // zero-terminated
    uint64_t group_factors[MaxTablePieces + 1] = {};  // entry after the last group: position count
    uint64_t block_size = 0;
    uint64_t span = 0;
    uint64_t sparse_index_size = 0;
    uint64_t block_count = 0;
    uint64_t block_length_count = 0;
    int max_symbol_length = 0;
    int min_symbol_length = 0;                // the stored value of a single-value section
    const uint8_t* lowest_symbols = nullptr;  // 16-bit little-endian, one per code length
    uint64_t base[MaxSymbolBits + 1] = {};
    std::vector<uint32_t> symbol_lengths;    // values per symbol minus 1
    const uint8_t* pair_tree = nullptr;      // 3 bytes per symbol
    const uint8_t* sparse_index = nullptr;   // 6 bytes per entry
    const uint8_t* block_lengths = nullptr;  // 16-bit little-endian
    const uint8_t* data = nullptr;
    uint32_t map_offsets[4] = {};  // DTZ: first value of each result slot in the value map

    uint64_t position_count() const;
};

// A registered signature of one kind. Elements live in a deque and never move.
struct SyzygyTable {
    TableKind kind = WdlKind;
    Key key = 0;   // material key with the listed-first side as White
    Key key2 = 0;  // the same with the colours exchanged
    int piece_count = 0;
    bool has_pawns = false;
    bool has_unique_pieces = false;
    int pawn_counts[2] = {};         // leading colour's pawns, then the other colour's
    int piece_codes_count[16] = {};  // pieces of the signature per code, first side White

    std::atomic<bool> ready{false};
    const uint8_t* base_address = nullptr;  // just after the magic; null when missing
    platform::MappedFile mapping;
    const uint8_t* file_end = nullptr;  // first byte past the mapped view

    CompressedSection sections[2][4];
    const uint8_t* value_map = nullptr;  // DTZ only

    bool symmetric() const { return key == key2; }
    // Copies the signature facts of another table (not its mapping or sections).
    void copy_facts(const SyzygyTable& other);
};

// Parses the layout that starts at `data` (just after the magic) into the
// table's sections, checking every offset and size against the mapped view.
// Returns false when the file is malformed.
bool parse_table(SyzygyTable& table, const uint8_t* data);

}  // namespace orvane::tablebases
