// Integers derived from logarithms and exponentials are the same in every build: whole-table fingerprints.
//
// The expected fingerprints were taken from the 64-bit Linux build's runtime
// library (std::log, std::exp, std::pow), so they also show that the portable
// functions leave that build's results unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/platform.h"
#include "platform/portable_math.h"
#include "search/alpha_beta.h"
#include "search/search_types.h"
#include "uci/format.h"

using namespace orvane;
using namespace orvane::platform;
using namespace orvane::search;

namespace {

struct Fingerprint {
    uint64_t hash = 1469598103934665603ull;
    void add(int64_t v) { hash = (hash ^ uint64_t(v)) * 1099511628211ull; }
    void add_bits(double v) { add(int64_t(std::bit_cast<uint64_t>(v))); }
};

class PortableMath : public ::testing::Test {
  protected:
    void SetUp() override { platform::use_double_precision(); }
};

}  // namespace

TEST_F(PortableMath, ExactPoints) {
    EXPECT_EQ(portable_log(1.0), 0.0);
    EXPECT_EQ(portable_exp(0.0), 1.0);
    EXPECT_EQ(portable_log(0.0), -INFINITY);
    EXPECT_TRUE(std::isnan(portable_log(-1.0)));
    EXPECT_EQ(portable_exp(710.0), INFINITY);
    EXPECT_EQ(portable_exp(-746.0), 0.0);
    EXPECT_NEAR(portable_log(2.718281828459045), 1.0, 2e-16);
    EXPECT_NEAR(portable_exp(1.0), 2.718281828459045, 5e-16);
    EXPECT_NEAR(portable_pow(2.0, 10.0), 1024.0, 1e-12);
    EXPECT_NEAR(portable_log(1e-310), -713.8005, 1e-3);  // subnormal argument
}

// Every bit of the results over a grid, identical between SSE2 and x87.
TEST_F(PortableMath, SameBitsInEveryBuild) {
    Fingerprint f;
    for (int i = 1; i <= 200000; ++i) {
        f.add_bits(portable_log(i * 0.0137));
        f.add_bits(portable_exp((i - 100000) * 0.000137));
        f.add_bits(portable_pow(i * 0.000137, 1 / 0.806));
    }
    EXPECT_EQ(f.hash, 0x298016ee8f09a391ull);
}

TEST_F(PortableMath, ReductionTableForEveryThreadCount) {
    Fingerprint f;
    for (int threads = 1; threads <= 512; ++threads) {
        init_reductions(threads);
        for (int i = 0; i < 256; ++i)
            f.add(ReductionTable[i]);
    }
    init_reductions(1);
    EXPECT_EQ(f.hash, 0xc9ff825ffa5a1a5full);
}

TEST_F(PortableMath, StrengthDepthsAndSkillLevels) {
    EXPECT_EQ(strength_depth_for(1350), 4);
    EXPECT_EQ(strength_depth_for(2850), 33);
    Fingerprint depths;
    for (int elo = 0; elo <= 4000; ++elo)
        depths.add(strength_depth_for(elo));
    EXPECT_EQ(depths.hash, 0x8c0be7339a83afbeull);

    // The skill level of a limited search: its whole part, and for how many
    // of the 1024 random draws the level rounds up.
    Fingerprint skill;
    for (int elo = 1350; elo <= 2850; ++elo) {
        double lvl = std::clamp(portable_pow((elo - 1346.6) / 143.4, 1 / 0.806), 0.0, 20.0);
        int whole = int(lvl), passing = 0;
        for (int r = 0; r < 1024; ++r)
            passing += (lvl - whole) * 1024 > r;
        skill.add(whole);
        skill.add(passing);
    }
    EXPECT_EQ(skill.hash, 0x1742509bc2f3a4fcull);
}

TEST_F(PortableMath, WinRatesOfEveryScoreAndPly) {
    Fingerprint f;
    for (int ply = 0; ply <= 250; ++ply)
        for (int v = -2200; v <= 2200; ++v)
            f.add(uci::win_rate(Value(v), ply));
    EXPECT_EQ(f.hash, 0x627aab2574f302d7ull);
}
