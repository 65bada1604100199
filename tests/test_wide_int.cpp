// Two-word 128-bit arithmetic of the clock sums: exact products, sums, truncating division and the 64-bit cap.
#include <gtest/gtest.h>

#include <cstdint>

#include "board/bitboard.h"
#include "platform/wide_int.h"

using namespace orvane::platform;

namespace {

// The time budget's sum: (time + inc * k1 - overhead * k2, at least 1) * slow / 100.
WideInt clock_sum(int64_t time, int64_t inc, int64_t k1, int64_t overhead, int64_t k2, int64_t slow) {
    // Each operand is widened before it is multiplied, so the products and sums are formed in 128
    // bits; inc * k1 in plain int64_t would overflow for the largest clocks.
    WideInt left = wide(time) + wide(inc) * k1 - wide(overhead) * k2;
    if (!is_positive(left))
        left = wide(1);
    // Multiplying first keeps the precision: slow = 150 scales by 1.5, where slow / 100 taken
    // first would give 1.
    return left * slow / 100;
}

}  // namespace

TEST(WideInt, ClockSumsBeyondSixtyFourBits) {
    const int64_t huge = INT64_MAX;
    struct Case {
        int64_t time, inc, k1, overhead, k2, slow;
        uint64_t hi, lo;
        int64_t capped;
    } cases[] = {
        {huge, huge, 49, 10, 52, 1000, 0xf9, 0xffffffffffffe9bc, huge},
        {-huge, -huge, 49, 10, 52, 1000, 0, 10, 10},
        {60000, 1000, 39, 10, 42, 100, 0, 98580, 98580},
        {huge, -huge / 40, 49, 10, 52, 100, 0, 1, 1},
        {5, 0, -2147483649LL, 7, -2147483646LL, 100, 0, 0x37ffffff7, 15032385527LL},
    };
    // First row: 50 * (2^63 - 1) - 520, times 1000 / 100, is 250 * 2^64 - 5700, hence hi 0xf9
    // (249) and a low word 5700 below 2^64. In the second row the sum is negative, so 1 takes its
    // place and 1 * 1000 / 100 gives 10.
    for (const Case& c : cases) {
        WideInt r = clock_sum(c.time, c.inc, c.k1, c.overhead, c.k2, c.slow);
        EXPECT_EQ(r.hi, c.hi) << c.time << " " << c.inc;
        EXPECT_EQ(r.lo, c.lo) << c.time << " " << c.inc;
        EXPECT_EQ(to_int64_capped(r), c.capped);
    }
}

TEST(WideInt, SignsOfProductsAndQuotients) {
    EXPECT_EQ(to_int64_capped(wide(-7) * 3), -21);
    EXPECT_EQ(to_int64_capped(wide(-7) * -3), 21);
    EXPECT_EQ(to_int64_capped(wide(-199) / 100), -1);  // toward zero
    EXPECT_EQ(to_int64_capped(wide(199) / 100), 1);
    EXPECT_EQ(to_int64_capped(wide(INT64_MIN) + wide(0)), INT64_MIN);
    WideInt m = wide(INT64_MIN) * INT64_MIN;  // 2^126
    // 2^126 is bit 62 of the high word, as that word starts at 2^64.
    EXPECT_EQ(m.hi, uint64_t(1) << 62);
    EXPECT_EQ(m.lo, 0u);
    EXPECT_FALSE(is_positive(wide(0)));
    EXPECT_TRUE(is_negative(-wide(1)));
}

#if defined(__SIZEOF_INT128__)
// Where the compiler has a native type, every operation must agree with it.
TEST(WideInt, AgreesWithTheNativeType) {
    orvane::board::Rng64 rng(20261221);
    for (int i = 0; i < 20000; ++i) {
        // The random shift keeps the sign and varies the magnitude from full width down to 0 or
        // -1.
        int64_t a = int64_t(rng.next()) >> (rng.next() % 64);
        int64_t b = int64_t(rng.next()) >> (rng.next() % 64);
        // Shifting by at least 32 leaves c within 32 bits, so b * c stays below 2^95 and the
        // native sum cannot overflow.
        int64_t c = int64_t(rng.next()) >> (32 + rng.next() % 32);
        // Adding 1 keeps the divisor in 1 to 1000, never zero.
        uint32_t d = uint32_t(rng.next() % 1000) + 1;
        __int128 native = (__int128(a) + __int128(b) * c) / d;
        WideInt w = (wide(a) + wide(b) * c) / d;
        ASSERT_EQ(w.hi, uint64_t((unsigned __int128)native >> 64)) << a << " " << b << " " << c << " " << d;
        ASSERT_EQ(w.lo, uint64_t(native)) << a << " " << b << " " << c << " " << d;
        // Only the upper end is capped; a quotient below INT64_MIN is expected as its low 64 bits.
        int64_t capped = native > INT64_MAX ? INT64_MAX : int64_t(native);
        ASSERT_EQ(to_int64_capped(w), capped);
    }
}
#endif
