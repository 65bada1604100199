// Fuzz harness: UCI command lines fed to the command loop, with searches of at most two plies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {
constexpr size_t MaxLines = 24;
}

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    orvane::fuzz::silence_output();
    orvane::fuzz::start_engine((*argv)[0]);
    return 0;
}

// Every line of the input is one command; the input always starts from the
// start position so that inputs do not depend on each other's positions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane::fuzz;
    std::string text(reinterpret_cast<const char*>(data), size);
    run_filtered_command("position startpos");
    size_t count = 0;
    for (const std::string& line : split_lines(text)) {
        if (++count > MaxLines)
            break;
        run_filtered_command(line);
    }
    finish_search();
    return 0;
}
