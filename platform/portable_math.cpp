// Logarithm and exponential by argument reduction and a fixed polynomial, using only +, -, * and / on doubles.
//
// The runtime libraries of the builds compute log and exp differently (x87
// instructions, tables, other polynomials), and a last-bit difference can move
// an integer derived from them (a reduction, a depth, a win rate). These
// versions use only correctly rounded operations in a fixed order, so SSE2 and
// x87 (set to double precision, see platform/platform.h) give the same bits.
// The algorithms are the classic ones: log through s = f / (2 + f) with a
// degree-14 polynomial in s, exp through x = k ln2 + r and a rational form of
// e^r; both are within one unit in the last place.
#include "platform/portable_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::platform {

namespace {

constexpr double Ln2Hi = 6.93147180369123816490e-01;  // 0x3FE62E42FEE00000: k * Ln2Hi is exact
constexpr double Ln2Lo = 1.90821492927058770002e-10;  // 0x3DEA39EF35793C76
constexpr double InvLn2 = 1.44269504088896338700e+00;

uint32_t high_word(double x) { return uint32_t(std::bit_cast<uint64_t>(x) >> 32); }

double with_high_word(double x, uint32_t hi) {
    uint64_t bits = (std::bit_cast<uint64_t>(x) & 0xFFFFFFFFull) | (uint64_t(hi) << 32);
    return std::bit_cast<double>(bits);
}

}  // namespace

double portable_log(double x) {
    constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01, Lg3 = 2.857142874366239149e-01,
                     Lg4 = 2.222219843214978396e-01, Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                     Lg7 = 1.479819860511658591e-01;
    if (!(x > 0))
        return x == 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity())
        return x;
    int k = 0;
    if (x < std::numeric_limits<double>::min()) {  // subnormal: scale into the normal range
        x *= 18014398509481984.0;                  // 2^54
        k = -54;
    }
    int32_t hx = int32_t(high_word(x));
    k += (hx >> 20) - 1023;
    hx &= 0x000FFFFF;
    // Scale the mantissa into [sqrt(2)/2, sqrt(2)).
    int32_t i = (hx + 0x95F64) & 0x100000;
    x = with_high_word(x, uint32_t(hx | (i ^ 0x3FF00000)));
    k += i >> 20;
    double f = x - 1.0;
    double dk = double(k);
    if ((0x000FFFFF & (2 + hx)) < 3) {  // |f| < 2^-20
        if (f == 0)
            return k == 0 ? 0.0 : dk * Ln2Hi + dk * Ln2Lo;
        double r = f * f * (0.5 - 0.33333333333333333 * f);
        return k == 0 ? f - r : dk * Ln2Hi - ((r - dk * Ln2Lo) - f);
    }
    double s = f / (2.0 + f);
    double z = s * s;
    double w = z * z;
    double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
    double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    double r = t2 + t1;
    if (((hx - 0x6147A) | (0x6B851 - hx)) > 0) {
        double hfsq = 0.5 * f * f;
        return k == 0 ? f - (hfsq - s * (hfsq + r)) : dk * Ln2Hi - ((hfsq - (s * (hfsq + r) + dk * Ln2Lo)) - f);
    }
    return k == 0 ? f - s * (f - r) : dk * Ln2Hi - ((s * (f - r) - dk * Ln2Lo) - f);
}

double portable_exp(double x) {
    constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03, P3 = 6.61375632143793436117e-05,
                     P4 = -1.65339022054652515390e-06, P5 = 4.13813679705723846039e-08;
    if (x != x)
        return x;
    if (x > 7.09782712893383973096e+02)
        return std::numeric_limits<double>::infinity();
    if (x < -7.45133219101941108420e+02)
        return 0.0;
    uint32_t hx = high_word(x) & 0x7FFFFFFF;
    double hi = 0, lo = 0;
    int k = 0;
    if (hx > 0x3FD62E42) {      // |x| > ln2 / 2: x = k ln2 + r
        if (hx < 0x3FF0A2B2) {  // |x| < 1.5 ln2
            k = x < 0 ? -1 : 1;
            hi = x - k * Ln2Hi;
            lo = k * Ln2Lo;
        } else {
            k = int(InvLn2 * x + (x < 0 ? -0.5 : 0.5));
            double t = k;
            hi = x - t * Ln2Hi;
            lo = t * Ln2Lo;
        }
        x = hi - lo;
    } else if (hx < 0x3E300000) {  // |x| < 2^-28
        return 1.0 + x;
    }
    double t = x * x;
    double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    if (k == 0)
        return 1.0 - ((x * c) / (c - 2.0) - x);
    double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
    if (k >= -1021)
        return with_high_word(y, high_word(y) + (uint32_t(k) << 20));
    return std::ldexp(y, k);  // subnormal result
}

double portable_pow(double x, double y) { return portable_exp(y * portable_log(x)); }

}  // namespace orvane::platform
