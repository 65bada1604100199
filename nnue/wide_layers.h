// The wide network's output: squared clipped activation of both perspectives' sums and the material bucket's weights.
#pragma once

#include <cstdint>

#include "nnue/network.h"

namespace orvane::nnue {

// Output of material bucket `bucket` for the sums of the side to move (`us`)
// and of its opponent (`them`), in internal units before any scaling. Uses
// the vector code where the build has it.
int wide_propagate(const int16_t* us, const int16_t* them, int bucket);

// The same in plain integer code; every build and form gives identical results.
int wide_propagate_scalar(const int16_t* us, const int16_t* them, int bucket);

// Lets the vector code use AVX2 and VNNI only where allowed and the
// processor has them (both by default); allow_wide_vectors sets it too.
void allow_wide_output_vectors(bool avx2, bool vnni);

}  // namespace orvane::nnue
