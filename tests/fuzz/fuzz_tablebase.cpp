// Fuzz harness: Syzygy table files (raw bytes, or a real table with edits and cuts) to the parser and the probes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/position.h"
#include "search/worker_data.h"
#include "tablebases/probe.h"
#include "tablebases/registry.h"
#include "tablebases/table_layout.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane;
using orvane::tablebases::CompressedSection;
using orvane::tablebases::SyzygyTable;
using orvane::tablebases::TableKind;

namespace {

// Small tables with and without pawns; the real files are read from the test
// folder of tables once and copied into the scratch folder.
const char* const Tables[] = {"KRvK", "KQvK", "KPvK", "KBvK", "KPPvK", "KQvKQ", "KRvKR", "KRPvK"};
const char* const Suffixes[] = {".rtbw", ".rtbz"};
std::vector<uint8_t> real_files[8][2];
search::WorkerData* owner = nullptr;

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same edit records as the network harness: offset word (top bit cuts,
// next bit appends `value` bytes), then the value.
std::vector<uint8_t> edited(std::vector<uint8_t> file, const uint8_t* edits, size_t size) {
    for (size_t i = 0; i + 5 <= size; i += 5) {
        uint32_t word = uint32_t(edits[i]) | uint32_t(edits[i + 1]) << 8 | uint32_t(edits[i + 2]) << 16 |
                        uint32_t(edits[i + 3]) << 24;
        uint8_t value = edits[i + 4];
        if (file.empty())
            break;
        size_t offset = (word & 0x3FFFFFFF) % file.size();
        if (word & 0x80000000)
            file.resize(offset);
        else if (word & 0x40000000)
            file.insert(file.end(), value, value);
        else
            file[offset] = value;
    }
    return file;
}

// A FEN with the pieces of `code` ("KRPvK": white before the v) on squares
// drawn from `seed`; empty when two pieces collide or a pawn lands on the
// first or last rank.
std::string placement(const std::string& code, uint64_t seed, bool black_to_move) {
    char cells[64];
    for (char& c : cells)
        c = 0;
    bool white = true;
    for (char letter : code) {
        if (letter == 'v') {
            white = false;
            continue;
        }
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        int sq = int(seed >> 58);
        if (cells[sq] || (letter == 'P' && (sq < 8 || sq >= 56)))
            return std::string();
        cells[sq] = white ? letter : char(letter - 'A' + 'a');
    }
    return board::placement_text(cells) + (black_to_move ? " b - - 0 1" : " w - - 0 1");
}

// Puts the registered table back to its state before first use, so that the
// next probe maps and parses the file again (a full init per input costs
// tens of milliseconds).
void forget_mapping(int table, TableKind kind) {
    board::PositionState record;
    board::Position pos;
    pos.set_from_code(Tables[table], White, &record);
    SyzygyTable* t = tablebases::find_tables(pos.material_key(), kind);
    fuzz::require(t != nullptr);
    platform::unmap_file(t->mapping);
    t->base_address = nullptr;
    t->file_end = nullptr;
    t->value_map = nullptr;
    for (auto& side : t->sections)
        for (CompressedSection& section : side)
            section = CompressedSection();
    t->ready.store(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    owner = fuzz::start_tables();
    for (int t = 0; t < 8; ++t)
        for (int k = 0; k < 2; ++k) {
            real_files[t][k] = read_file(std::string(ORVANE_SYZYGY_DIR) + "/" + Tables[t] + Suffixes[k]);
            fuzz::write_scratch_file(std::string(Tables[t]) + Suffixes[k], real_files[t][k].data(),
                                     real_files[t][k].size());
        }
    tablebases::init_tablebases(fuzz::scratch_folder());
    return 0;
}

// Byte 0: bits 0-2 the table, bit 3 WDL or DTZ file, bit 4 raw bytes or
// edits of the real file. The file replaces the real one while a few
// positions of that material are probed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    int table = data[0] & 7, kind = (data[0] >> 3) & 1;
    std::vector<uint8_t> file = (data[0] & 16) ? edited(real_files[table][kind], data + 1, size - 1)
                                               : std::vector<uint8_t>(data + 1, data + size);
    const std::string name = std::string(Tables[table]) + Suffixes[kind];
    fuzz::write_scratch_file(name, file.data(), file.size());
    forget_mapping(table, TableKind(kind));

    uint64_t seed = 1469598103934665603ULL;
    for (size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 1099511628211ULL;
    for (int n = 0; n < 6; ++n) {
        std::string fen = placement(Tables[table], seed + uint64_t(n), n & 1);
        if (fen.empty() || !board::fen_is_playable(fen, false, nullptr))
            continue;
        board::PositionState record;
        board::Position pos;
        pos.set_from_fen(fen, false, &record, owner);
        tablebases::ProbeStatus status = tablebases::ProbeOk;
        (void)tablebases::probe_wdl_position(pos, status);
        status = tablebases::ProbeOk;
        (void)tablebases::probe_dtz_position(pos, status);
        (void)tablebases::tablebase_report(pos);
    }
    fuzz::write_scratch_file(name, real_files[table][kind].data(), real_files[table][kind].size());
    return 0;
}
