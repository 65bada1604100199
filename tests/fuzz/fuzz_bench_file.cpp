// Fuzz harness: a bench positions file turned into the bench's command list and run with one-ply searches.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "board/position.h"
#include "tests/fuzz/fuzz_support.h"
#include "uci/bench.h"

namespace {
constexpr size_t MaxCommands = 40;
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    orvane::fuzz::silence_output();
    orvane::fuzz::start_engine((*argv)[0]);
    return 0;
}

// The first input byte picks the evaluation argument; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    if (size == 0)
        return 0;
    static const char* const Evaluations[] = {"mixed", "classical", "NNUE", "other"};
    std::string path = fuzz::write_scratch_file("bench.txt", data + 1, size - 1);
    std::istringstream arguments("16 1 1 " + path + " depth " + Evaluations[data[0] & 3]);
    std::vector<std::string> list = uci::build_bench_list(board::StartFen, arguments);
    (void)uci::count_bench_searches(list);
    // The list's own evaluation switches are skipped: each one reloads the
    // network, which would make the harness too slow to explore the file.
    size_t count = 0;
    for (const std::string& line : list) {
        if (++count > MaxCommands)
            break;
        if (line.rfind("setoption name Use NNUE", 0) != 0)
            fuzz::run_filtered_command(line);
    }
    fuzz::finish_search();
    return 0;
}
