// Fuzz harness: network files (raw bytes, or the built-in network with edits and cuts) to the loader, then an evaluation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "threads/worker_data.h"
#include "uci/startup.h"

using namespace orvane;

namespace {

threads::WorkerData* owner = nullptr;

// Presents bytes as an input stream without copying them.
struct ByteBuffer : std::streambuf {
    ByteBuffer(const char* data, size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

// The built-in network changed by 5-byte records: a little-endian offset
// whose top bit cuts the file at that point, whose next bit appends bytes,
// and otherwise overwrites the byte at the offset with the record's value.
std::vector<char> edited_network(const uint8_t* edits, size_t size) {
    const char* base = reinterpret_cast<const char*>(nnue::embedded_network_data());
    std::vector<char> file(base, base + nnue::embedded_network_size());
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
            file.insert(file.end(), value, char(value));
        else
            file[offset] = char(value);
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    uci::init_tables();
    owner = new threads::WorkerData();
    return 0;
}

// Byte 0 selects raw file bytes (even) or edits of the built-in network (odd).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<char> file = (data[0] & 1) ? edited_network(data + 1, size - 1)
                                          : std::vector<char>(data + 1, data + size);
    ByteBuffer buffer(file.data(), file.size());
    std::istream stream(&buffer);
    if (!nnue::load_network("fuzz.nnue", stream))
        return 0;
    // Whatever parameters were accepted, inference must stay defined.
    board::PositionState record;
    board::Position pos;
    for (const char* fen : {board::StartFen, "4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
                            "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ - 0 8"}) {
        pos.set_from_fen(fen, false, &record, owner);
        (void)nnue::network_value(pos);
    }
    return 0;
}
