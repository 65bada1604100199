// The network's layers after the accumulator: transform, two hidden affine layers with clipped ReLU, and the output.
#pragma once

#include <cstdint>

#include "nnue/network.h"

namespace orvane::nnue {

// Network output for the accumulator halves of the side to move (`us`) and
// of its opponent (`them`), in internal units before any scaling. Uses the
// vector code where the build has it.
int propagate(const int16_t* us, const int16_t* them);

// Lets the vector code use AVX2 and VNNI only where allowed and the
// processor has them (both by default), so that tests reach every form;
// the wide network's output follows the same switch.
void allow_wide_vectors(bool avx2, bool vnni);

// The same in plain integer code; every build gives identical results.
int propagate_scalar(const int16_t* us, const int16_t* them);

}  // namespace orvane::nnue
