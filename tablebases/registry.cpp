// Registry of the Syzygy tables found along "SyzygyPath", file lookup and lazy read-only mapping.
#include "tablebases/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "board/bitboard.h"
#include "platform/notice.h"
#include "tablebases/encoding.h"

namespace orvane::tablebases {

// Keeps a hash table from material keys to pairs of WDL and DTZ tables. init_tablebases drops the
// old tables, stores the path list and tries a fixed set of piece signatures, registering those
// whose WDL file exists. Nothing is mapped then: a probe calls find_tables and then ensure_mapped,
// which opens and parses the file on first use. The locks cover mapping and reporting but not the
// registry, so no probe may run during initialisation.
int largest_table_pieces = 0;

namespace {

// Material keys and their tables; the home bucket of a key is key AND 4095.
RegistryBucket TableRegistry[RegistryBuckets];
// The registry holds plain pointers into these lists. A deque keeps them valid while emplace_back
// adds more tables.
std::deque<SyzygyTable> WdlTables;
std::deque<SyzygyTable> DtzTables;
std::string PathList;
bool InitPending = false;
std::string PendingPaths;

// One lock for each kind, so mapping a DTZ file does not hold up a WDL file.
std::mutex KindLock[2];
// Files already reported as corrupted or not regular; each is reported only once per run.
std::mutex ReportLock;
std::set<std::string> ReportedFiles;

constexpr uint8_t Magic[2][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};

void report_corrupted(const std::string& path) {
    std::lock_guard<std::mutex> lock(ReportLock);
    if (ReportedFiles.insert(path).second) {
        std::cerr << "Corrupted table in file " << path << std::endl;
        platform::notice("info string Corrupted table in file " + path);
    }
}

void report_special(const std::string& path) {
    std::lock_guard<std::mutex> lock(ReportLock);
    if (ReportedFiles.insert(path).second)
        platform::notice("info string Not a regular file, not used as a table: " + path);
}

void insert(Key key, SyzygyTable* wdl, SyzygyTable* dtz) {
    RegistryBucket entry{key, wdl, dtz};
    uint32_t home = uint32_t(key & 4095);
    for (uint32_t bucket = home; bucket < RegistryBuckets - 1; ++bucket) {
        Key other = TableRegistry[bucket].key;
        // A bucket is free when it has no WDL table. The same key simply overwrites its entry, as
        // happens when both sides have equal material and key equals key2.
        if (other == entry.key || !TableRegistry[bucket].wdl) {
            TableRegistry[bucket] = entry;
            return;
        }
        // Robin Hood: the entry that is nearer to its home bucket moves on.
        uint32_t other_home = uint32_t(other & 4095);
        // Example: a newcomer with home 10 reaches bucket 12, held by an entry with home 12. It
        // takes the bucket, and the displaced entry goes on looking from 13 with its own home.
        if (other_home > home) {
            std::swap(entry, TableRegistry[bucket]);
            home = other_home;
        }
    }
    std::cerr << "TB hash table size too low!" << std::endl;
    std::exit(1);
}

const char* PieceLetters = " PNBRQK";

void register_material(const std::vector<PieceType>& signature) {
    // "v" goes before the second king, between the two sides.
    std::string code;
    for (size_t i = 0; i < signature.size(); ++i) {
        // The king at index 0 opens the first side, so King, Queen, King becomes "KQvK".
        if (i > 0 && signature[i] == King)
            code += 'v';
        code += PieceLetters[signature[i]];
    }
    // The WDL file alone decides registration. A missing DTZ file shows up later, when
    // ensure_mapped looks for it.
    if (find_table_file(code + ".rtbw").empty())
        return;

    board::PositionState record;
    board::Position pos;
    pos.set_from_code(code, White, &record);

    SyzygyTable& wdl = WdlTables.emplace_back();
    wdl.kind = WdlKind;
    wdl.key = pos.material_key();
    wdl.piece_count = board::popcount(pos.pieces());
    wdl.has_pawns = pos.type_pieces(Pawn) != 0;
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt < King; ++pt)
            if (board::popcount(pos.pieces(c, pt)) == 1)
                wdl.has_unique_pieces = true;
    int white_pawns = pos.count(WhitePawn), black_pawns = pos.count(BlackPawn);
    // The side with fewer pawns leads, if it has any, and White leads a tie. With two white pawns
    // and one black, Black leads and pawn_counts is {1, 2}.
    bool black_leads = black_pawns > 0 && (white_pawns == 0 || white_pawns > black_pawns);
    wdl.pawn_counts[0] = black_leads ? black_pawns : white_pawns;
    wdl.pawn_counts[1] = black_leads ? white_pawns : black_pawns;
    for (Piece pc = 0; pc < 16; ++pc)
        wdl.piece_codes_count[pc] = (pc & 7) && (pc & 7) <= King ? pos.count(pc) : 0;
    // This sets up pos again with the sides exchanged, so the facts read from it above must be
    // gathered first.
    wdl.key2 = pos.set_from_code(code, Black, &record).material_key();

    SyzygyTable& dtz = DtzTables.emplace_back();
    dtz.kind = DtzKind;
    dtz.copy_facts(wdl);

    largest_table_pieces = std::max(largest_table_pieces, wdl.piece_count);
    insert(wdl.key, &wdl, &dtz);
    insert(wdl.key2, &wdl, &dtz);
}

void release_tables() {
    for (auto* list : {&WdlTables, &DtzTables})
        for (SyzygyTable& t : *list)
            platform::unmap_file(t.mapping);
    WdlTables.clear();
    DtzTables.clear();
    for (RegistryBucket& b : TableRegistry)
        b = RegistryBucket{0, nullptr, nullptr};
}

// A table file: its name and where the path list found it.
struct TBFile {
    std::string name;
    std::string path;
};

// Maps the file and checks its size and magic; returns the address after the
// magic or null. Probes read the mapped pages without a check of their own,
// which is what makes them fast: a file shortened under the mapping ends the
// program (SIGBUS) on POSIX systems. Catching that signal in every search
// thread and unwinding out of a probe cannot be done safely, so the user is
// told not to change table files under a running engine (README).
const uint8_t* map_table_file(SyzygyTable& t, TBFile& file) {
    file.path = find_table_file(file.name);
    const std::string& path = file.path;
    if (path.empty())
        return nullptr;
    int error = 0;
    platform::MapStatus status = platform::map_file_read_only(path, t.mapping, &error);
    if (status == platform::MapStatus::OpenFailed)
        return nullptr;
    if (status != platform::MapStatus::Mapped) {
        // An empty file cannot be mapped; it fails the size check below.
        std::ifstream probe(path, std::ios::binary | std::ios::ate);
        if (probe && std::streamoff(probe.tellg()) % 64 != 16) {
            report_corrupted(path);
            return nullptr;
        }
        std::cerr << "MapViewOfFile() failed, name = " << path << ", error = " << error << std::endl;
        std::exit(1);
    }
    const uint8_t* data = static_cast<const uint8_t*>(t.mapping.data);
    if (t.mapping.size % 64 != 16 || std::memcmp(data, Magic[t.kind], 4) != 0) {
        report_corrupted(path);
        platform::unmap_file(t.mapping);
        return nullptr;
    }
    t.file_end = data + t.mapping.size;
    return data + 4;
}

}  // namespace

std::string find_table_file(const std::string& name) {
    size_t start = 0;
    while (start <= PathList.size()) {
        size_t end = PathList.find(platform::PathListSeparator, start);
        if (end == std::string::npos)
            end = PathList.size();
        std::string folder = PathList.substr(start, end - start);
        if (!folder.empty()) {
            std::string path = folder + platform::PathSeparator + name;
            // A folder, FIFO or device of a table's name is no table: opening
            // a FIFO would wait for a writer, and a folder cannot be mapped.
            const platform::PathKind kind = platform::path_kind(path);
            if (kind == platform::PathKind::Regular)
                return path;
            if (kind == platform::PathKind::Special)
                report_special(path);
        }
        start = end + 1;
    }
    return std::string();
}

void init_tablebases_later(const std::string& paths) {
    InitPending = true;
    PendingPaths = paths;
}

void init_pending_tablebases() {
    if (InitPending)
        init_tablebases(PendingPaths);
}

void init_tablebases(const std::string& paths) {
    InitPending = false;
    release_tables();
    largest_table_pieces = 0;
    PathList = paths;
    // Leaving here keeps the largest size at 0, so tablebase_report prints nothing.
    if (paths.empty() || paths == "<empty>")
        return;

    init_encoding_tables();

    for (PieceType a = Pawn; a < King; ++a) {
        register_material({King, a, King});
        // Pieces of one side are listed in descending order, so the same material is not tried
        // twice in another order.
        for (PieceType b = Pawn; b <= a; ++b) {
            register_material({King, a, b, King});
            register_material({King, a, King, b});
            for (PieceType c = Pawn; c < King; ++c)
                register_material({King, a, b, King, c});
            for (PieceType c = Pawn; c <= b; ++c) {
                register_material({King, a, b, c, King});
                for (PieceType d = Pawn; d <= c; ++d) {
                    register_material({King, a, b, c, d, King});
                    for (PieceType e = Pawn; e <= d; ++e)
                        register_material({King, a, b, c, d, e, King});
                    for (PieceType e = Pawn; e < King; ++e)
                        register_material({King, a, b, c, d, King, e});
                }
                for (PieceType d = Pawn; d < King; ++d) {
                    register_material({King, a, b, c, King, d});
                    for (PieceType e = Pawn; e <= d; ++e)
                        register_material({King, a, b, c, King, d, e});
                }
            }
            // With two pieces each, the second pair may not exceed the first: KQRvKQB is tried,
            // KQBvKQR is not. The reverse is covered because each table is inserted under both
            // keys.
            for (PieceType c = Pawn; c <= a; ++c)
                for (PieceType d = Pawn; d <= (c == a ? b : c); ++d)
                    register_material({King, a, b, King, c, d});
        }
    }

    platform::notice("info string Found " + std::to_string(WdlTables.size()) + " tablebases");
}

int registered_table_count() { return int(WdlTables.size()); }

SyzygyTable* find_tables(Key key, TableKind kind) {
    for (int bucket = int(key & 4095); bucket < RegistryBuckets; ++bucket) {
        const RegistryBucket& b = TableRegistry[bucket];
        // Entries are not removed singly, so an empty bucket proves that the key was not inserted
        // further on.
        if (!b.wdl)
            return nullptr;
        if (b.key == key)
            return kind == WdlKind ? b.wdl : b.dtz;
    }
    return nullptr;
}

const uint8_t* ensure_mapped(SyzygyTable& t, const board::Position& pos) {
    if (t.ready.load(std::memory_order_acquire))
        return t.base_address;

    std::lock_guard<std::mutex> lock(KindLock[t.kind]);
    if (t.ready.load(std::memory_order_relaxed))
        return t.base_address;

    std::string side[2];
    for (Color c : {White, Black})
        for (PieceType pt = King; pt >= Pawn; --pt)
            side[c] += std::string(board::popcount(pos.pieces(c, pt)), PieceLetters[pt]);
    std::string name =
        (pos.material_key() == t.key ? side[White] + "v" + side[Black] : side[Black] + "v" + side[White]) +
        (t.kind == WdlKind ? ".rtbw" : ".rtbz");

    TBFile file{name, std::string()};
    const uint8_t* data = map_table_file(t, file);
    if (data && !parse_table(t, data)) {
        report_corrupted(file.path);
        platform::unmap_file(t.mapping);
        data = nullptr;
    }
    t.base_address = data;
    t.ready.store(true, std::memory_order_release);
    return t.base_address;
}

}  // namespace orvane::tablebases
