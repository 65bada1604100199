// Fuzz harness: network files (raw bytes, or a network of either format with edits, cuts and additions) to the loader,
// then an evaluation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "nnue/evaluate.h"
#include "nnue/network.h"
#include "search/worker_data.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane;

namespace {

search::WorkerData* owner = nullptr;

// Presents two byte ranges, one after the other, as one input stream
// without copying them.
struct TwoPartBuffer : std::streambuf {
    const char* second;
    size_t second_size;
    bool in_second = false;

    TwoPartBuffer(const char* first, size_t first_size, const char* second_part, size_t second_part_size)
        : second(second_part), second_size(second_part_size) {
        char* p = const_cast<char*>(first);
        setg(p, p, p + first_size);
    }
    int_type underflow() override {
        if (in_second || second_size == 0)
            return traits_type::eof();
        in_second = true;
        char* p = const_cast<char*>(second);
        setg(p, p, p + second_size);
        return traits_type::to_int_type(*p);
    }
};

// Working copies of the built-in network and of the repository's HalfKP
// network (so that both formats are edited whichever is built in), edited in
// place for one input and restored afterwards (a fresh 20 MB copy per input
// would cost more than the load itself).
std::vector<char> networks[2];

struct Edit {
    size_t offset;
    char old_value;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    owner = fuzz::start_tables();
    const char* base = reinterpret_cast<const char*>(nnue::embedded_network_data());
    networks[0].assign(base, base + nnue::embedded_network_size());
    std::ifstream halfkp(ORVANE_SOURCE_DIR "/nnue/thirteenth.nnue", std::ios::binary);
    networks[1].assign(std::istreambuf_iterator<char>(halfkp), {});
    if (networks[1].empty())
        networks[1] = networks[0];
    return 0;
}

// Byte 0 selects raw file bytes (even) or edits (odd) of the built-in
// network (bit 1 clear) or of the HalfKP one (bit 1 set): 5-byte records of a little-endian offset word and a value. An
// offset word with the top bit set cuts the file at that offset, one with
// the next bit set appends `value` bytes of `value`, any other overwrites
// the byte at the offset with the value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const char* first = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    std::vector<Edit> edits;
    std::string tail;
    std::vector<char>& network = networks[(data[0] >> 1) & 1];
    if (data[0] & 1) {
        length = network.size();
        for (size_t i = 1; i + 5 <= size && length > 0; i += 5) {
            uint32_t word = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                            uint32_t(data[i + 3]) << 24;
            char value = char(data[i + 4]);
            size_t offset = (word & 0x3FFFFFFF) % length;
            if (word & 0x80000000) {
                length = offset;
                tail.clear();
            } else if (word & 0x40000000)
                tail.append(size_t(uint8_t(value)), value);
            else {
                edits.push_back({offset, network[offset]});
                network[offset] = value;
            }
        }
        first = network.data();
    }
    TwoPartBuffer buffer(first, length, tail.data(), tail.size());
    std::istream stream(&buffer);
    bool loaded = nnue::load_network("fuzz.nnue", stream);
    for (size_t i = edits.size(); i-- > 0;)
        network[edits[i].offset] = edits[i].old_value;
    if (!loaded)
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
