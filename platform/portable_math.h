// Logarithm, exponential and power from plain double arithmetic, so that every build and runtime library agrees.
#pragma once

namespace orvane::platform {

// Natural logarithm of a positive finite x (0 gives -infinity, a negative x NaN).
double portable_log(double x);

// e to the power x; overflows to infinity above 709.78 and underflows to 0.
double portable_exp(double x);

// x to the power y for a positive x, as portable_exp(y * portable_log(x)).
double portable_pow(double x, double y);

}  // namespace orvane::platform
