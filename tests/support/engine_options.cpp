// The engine's UCI options as the unit tests set them up: at their defaults, or for a classical search.
#include "support/engine_options.h"

#include "nnue/accumulator.h"
#include "uci/options.h"

namespace orvane::test {

DefaultOptions::DefaultOptions() { uci::register_options(); }

DefaultOptions::~DefaultOptions() { uci::register_options(); }

void use_classical_engine() {
    if (uci::Options.empty())
        uci::register_options();
    nnue::use_network = false;
    uci::set_option("Use NNUE", "false");
}

}  // namespace orvane::test
