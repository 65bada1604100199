// Fuzz harness: Live Book reply bodies to the reply parser, for a few root positions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/movegen.h"
#include "board/position.h"
#include "livebook/live_book.h"
#include "search/worker_data.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane;

namespace {

search::WorkerData* owner = nullptr;

const char* const Roots[] = {
    board::StartFen,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/P1k5/K7/8/8/8/8/8 w - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    owner = fuzz::start_tables();
    return 0;
}

// Byte 0 picks the root position; the rest is the reply body. A move that
// comes back must be legal there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > livebook::MaxReplyBytes)
        return 0;
    board::PositionState record;
    board::Position root;
    root.set_from_fen(Roots[data[0] % 4], false, &record, owner);
    bool tagged = false;
    Move m = livebook::reply_move(root, std::string(reinterpret_cast<const char*>(data + 1), size - 1), tagged);
    fuzz::require(m == NoMove || (tagged && board::LegalMoveList(root).contains(m)));
    return 0;
}
