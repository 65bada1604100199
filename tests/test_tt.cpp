// Tests of the transposition table: sizing, clearing, replacement, aging, fill level and value round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "search/alpha_beta.h"
#include "search/tt.h"

namespace orvane::search {
namespace {

using tt::table;

// A table of 1 MiB, cleared, at age 0 for every test.
class TtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tt::set_size_mb(1);
        // The table is one global shared by the tests, and clearing leaves its age alone, so an
        // age advanced by an earlier test has to be put back by hand. The expected worths and the
        // wrap back to 0 count from here.
        table.age = 0;
    }
};

// Keys that share one cluster but differ in their low 16 bits: the index
// comes from the high bits of the key.
Key key_in_cluster(Key base, int n) { return base + Key(n); }

TEST_F(TtTest, SizingGivesClustersPerMibAndCacheLineAlignment) {
    // 1048576 bytes over 32768 clusters makes 32 bytes a cluster; 16 MiB gives 16 * 32768 =
    // 524288.
    EXPECT_EQ(table.cluster_count, 32768u);
    // With 32-byte clusters, a start on a 64-byte boundary puts two whole clusters in a cache
    // line, so probing one touches a single line.
    EXPECT_EQ(uintptr_t(table.clusters) % 64, 0u);
    tt::set_size_mb(16);
    EXPECT_EQ(table.cluster_count, 524288u);
    EXPECT_EQ(uintptr_t(table.clusters) % 64, 0u);
    tt::set_size_mb(1);
}

TEST_F(TtTest, AllocationFailureIsFatal) {
    // More than the address space holds (about 4 GiB in a 32-bit build).
    const size_t mb = sizeof(size_t) == 8 ? size_t(1) << 40 : 4000;
    // The statement runs in a child process, so its exit does not end the test run and the
    // parent's table stays as it was. The text is matched as a pattern against what the child
    // writes to stderr.
    EXPECT_EXIT(tt::set_size_mb(mb), ::testing::ExitedWithCode(1),
                "Failed to allocate " + std::to_string(mb) + "MB for transposition table.");
}

TEST_F(TtTest, SizeThatCannotBeHadKeepsTheTableInForce) {
    // 2^40 MB is 2^60 bytes, which still fits in 64 bits, so this request fails in the allocation
    // and not in the arithmetic; SIZE_MAX below covers the arithmetic.
    const size_t mb = sizeof(size_t) == 8 ? size_t(1) << 40 : 4000;
    tt::set_size_mb(2);
    EXPECT_FALSE(tt::try_set_size_mb(mb));
    EXPECT_FALSE(tt::try_set_size_mb(SIZE_MAX));  // the byte count would overflow
    EXPECT_FALSE(tt::try_set_size_mb(0));
    EXPECT_EQ(tt::size_mb(), 2u);
    EXPECT_EQ(table.cluster_count, 2 * ClustersPerMb);
    // Still a working table, emptied when the old one had to make room.
    bool found = true;
    const Key key = 0xABCDEF0123456789ull;
    // found was preset to true, so the check passes only if lookup itself writes false on a miss.
    // The entry returned on a miss is the one to hand to store.
    HashEntry* e = tt::lookup(key, found);
    EXPECT_FALSE(found);
    tt::store(e, key, 50, false, ExactBound, 5, NoMove, 10);
    tt::lookup(key, found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(tt::try_set_size_mb(1));
    EXPECT_EQ(tt::size_mb(), 1u);
}

#if defined(__SIZEOF_INT128__)
// Both functions return the upper 64 bits of a 64 by 64 bit product. They can be compared only
// where the compiler has a 128-bit integer.
TEST(TtIndex, NarrowAndWideProductsAgree) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    const uint64_t counts[] = {1, 1000, 32768, 524288, 1ull << 40, 0xFFFFFFFFFFFFull, ~0ull};
    for (int i = 0; i < 2000; ++i) {
        // Shifts and xors turn 0 into 0, so the state has to start nonzero. The fixed seed gives
        // the same 2000 keys on each run.
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        const uint64_t key = x * 2685821657736338717ull;
        for (uint64_t c : counts) {
            ASSERT_EQ(tt::mul_hi64_narrow(key, c), tt::mul_hi64_wide(key, c));
            // key / 2^64 is below 1, so the upper half of key * c is below c and can serve as an
            // index into c clusters. For example, key 2^63 with 32768 clusters gives 16384.
            ASSERT_LT(tt::mul_hi64_wide(key, c), c);
        }
    }
    // The largest product there is: (2^64 - 1)^2 = 2^128 - 2^65 + 1, whose upper half is 2^64 - 2.
    // It puts the most strain on the carries between the partial products.
    EXPECT_EQ(tt::mul_hi64_narrow(~0ull, ~0ull), ~0ull - 1);
}
#endif

TEST_F(TtTest, FreshTableIsEmpty) {
    // Entries start zeroed, so a key whose low 16 bits are zero agrees with check16 of an empty
    // entry. A hit must therefore depend on more than the check bits.
    for (Key key : {Key(0), Key(0x123456789ABCDEFull), ~Key(0)}) {
        bool found = true;
        HashEntry* e = tt::lookup(key, found);
        EXPECT_FALSE(found);
        EXPECT_EQ(e, &tt::cluster_of(key)->entry[0]);
    }
    EXPECT_EQ(tt::fill_permille(), 0);
}

TEST_F(TtTest, StoreThenLookupFindsEveryField) {
    const Key key = 0xDEADBEEF12345678ull;
    bool found;
    HashEntry* e = tt::lookup(key, found);
    // The arguments after the key are value, PV flag, bound, depth, move and static evaluation.
    // The negative value also shows that the sign survives the narrow field.
    tt::store(e, key, -250, true, LowerBound, 9, make_move(SqE1 + 8, SqE1 + 24), 37);
    HashEntry* again = tt::lookup(key, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->value(), -250);
    EXPECT_EQ(again->eval(), 37);
    EXPECT_EQ(again->depth(), 9);
    EXPECT_EQ(again->bound(), LowerBound);
    EXPECT_TRUE(again->is_pv());
    EXPECT_EQ(again->move(), make_move(SqE1 + 8, SqE1 + 24));
    // An entry holds just the low 16 bits of its key, so two positions in one cluster that agree
    // in those bits cannot be told apart.
    EXPECT_EQ(again->check16, uint16_t(key));
}

TEST_F(TtTest, DepthsFromNoDepthUpAreStoredAsOccupied) {
    // The stored depth is the depth plus 7, as the worth of 27 for depth 20 shows further down.
    // 248 thus becomes 255, the top of an 8-bit range, while NoDepth at the other end must still
    // not look like an empty entry.
    const Depth depths[] = {NoDepth, QsNoCheckDepth, QsCheckDepth, 1, 245, 248};
    Key key = 0x1000000000000000ull;
    for (Depth d : depths) {
        // The step changes the top byte, which selects another cluster, and the low bits, which
        // change check16. No depth is therefore tested against an entry left by the one before.
        key += 0x0100000000000001ull;
        bool found;
        HashEntry* e = tt::lookup(key, found);
        tt::store(e, key, 0, false, NoBound, d, NoMove, NoValue);
        // lookup returns a pointer, and && makes sure the call is finished before found is read.
        ASSERT_TRUE(tt::lookup(key, found) && found) << d;
        EXPECT_EQ(e->depth(), d);
        EXPECT_EQ(e->eval(), NoValue);
    }
}

// Mate, tablebase and ordinary values survive the 16-bit entry, converted to
// and from node-relative distances.
TEST_F(TtTest, ValuesRoundTripThroughTheTable) {
    struct Case {
        Value value;
        int ply;
    };
    // The value counts from the root and the entry from the node: mate_in(7) at ply 5 is stored as
    // a mate 2 plies away and gets the 5 plies back on reading. At ply 0 both counts are the same.
    const Case cases[] = {{mate_in(7), 5}, {mated_in(12), 10}, {mate_in(1), 0},    {mated_in(0), 0},
                          {31753 - 4, 4},  {-(31753 - 9), 9},  {KnownWinValue, 3}, {-KnownWinValue + 1, 3},
                          {0, 0},          {31507, 20},        {-31507, 20}};
    Key key = 0x5555000000000000ull;
    for (const Case& c : cases) {
        // With 32768 clusters the index is the top 15 bits, so adding 1 to the top 16 moves it on
        // every second key. At most two cases share a cluster of three entries, and their low 16
        // bits differ.
        key += 0x0001000000010001ull;
        bool found;
        HashEntry* e = tt::lookup(key, found);
        tt::store(e, key, to_table_value(c.value, c.ply), false, ExactBound, 5, NoMove, c.value);
        HashEntry* r = tt::lookup(key, found);
        ASSERT_TRUE(found);
        // The ply must be the one used for storing; another ply would shift a mate distance by the
        // difference.
        EXPECT_EQ(from_table_value(r->value(), c.ply, 0), c.value) << c.value;
        EXPECT_EQ(r->eval(), c.value);
    }
}

TEST_F(TtTest, ShallowerStoreKeepsResultButTakesMove) {
    const Key key = 0xABCDEF0011223344ull;
    const Move m1 = make_move(SqE1, SqE1 + 8), m2 = make_move(SqA1, SqA1 + 8);
    bool found;
    HashEntry* e = tt::lookup(key, found);
    tt::store(e, key, 100, false, LowerBound, 10, m1, 20);

    // 6 + 7 = 13 is not greater than 17 - 4 = 13.
    tt::store(e, key, -50, true, UpperBound, 6, m2, 30);
    // Value, depth, bound, PV flag and evaluation belong to one search result and are kept or
    // replaced together. The move is handled apart from them.
    EXPECT_EQ(e->value(), 100);
    EXPECT_EQ(e->depth(), 10);
    EXPECT_EQ(e->bound(), LowerBound);
    EXPECT_FALSE(e->is_pv());
    EXPECT_EQ(e->eval(), 20);
    EXPECT_EQ(e->move(), m2);

    // One ply deeper passes the rule.
    tt::store(e, key, -60, false, UpperBound, 7, NoMove, 31);
    EXPECT_EQ(e->value(), -60);
    EXPECT_EQ(e->depth(), 7);
    // The deeper store brought no move, so the one already held for this position stays.
    EXPECT_EQ(e->move(), m2);
}

TEST_F(TtTest, ExactShallowerStoreOverwrites) {
    const Key key = 0xABCDEF0011223344ull;
    bool found;
    HashEntry* e = tt::lookup(key, found);
    tt::store(e, key, 100, false, LowerBound, 10, make_move(SqE1, SqE1 + 8), 20);
    // By depth this store would lose, as 6 + 7 = 13 is not greater than 17 - 4 = 13. The exact
    // bound alone lets it through.
    tt::store(e, key, -50, true, ExactBound, 6, NoMove, 30);
    EXPECT_EQ(e->value(), -50);
    EXPECT_EQ(e->depth(), 6);
    EXPECT_EQ(e->bound(), ExactBound);
    EXPECT_TRUE(e->is_pv());
    EXPECT_EQ(e->eval(), 30);
    EXPECT_EQ(e->move(), make_move(SqE1, SqE1 + 8));
}

TEST_F(TtTest, MoveZeroKeepsMoveOnlyForTheSamePosition) {
    const Key key = 0x0F0F0F0F0F0F0001ull;
    const Move m = make_move(SqB1, SqC1 + 16);
    bool found;
    HashEntry* e = tt::lookup(key, found);
    tt::store(e, key, 1, false, UpperBound, 4, m, 0);
    // 8 + 7 = 15 is greater than 11 - 4 = 7, so the result is replaced while the move stays.
    tt::store(e, key, 2, false, UpperBound, 8, NoMove, 0);
    EXPECT_EQ(e->move(), m);
    EXPECT_EQ(e->value(), 2);

    const Key other = key + 1;  // same cluster, other check bits
    // For the same key depth 1 would be refused, since 1 + 7 = 8 is not greater than 15 - 4 = 11.
    // Different check bits overwrite whatever the depth, and they drop the old move, which belongs
    // to another position.
    tt::store(e, other, 3, false, UpperBound, 1, NoMove, 0);
    EXPECT_EQ(e->move(), NoMove);
    EXPECT_EQ(e->check16, uint16_t(other));
    EXPECT_EQ(e->value(), 3);
}

TEST_F(TtTest, ReplacementPrefersShallowAndOldEntries) {
    const Key base = 0x7777000000000000ull;
    HashCluster* c = tt::cluster_of(base);
    // The test needs four keys competing for the same three entries, so this is checked before
    // anything is stored.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(tt::cluster_of(key_in_cluster(base, i)), c);

    // Depths 20 two searches ago, 20 now, 12 now: worth 11, 27, 19.
    bool found;
    tt::store(tt::lookup(base, found), base, 0, false, LowerBound, 20, NoMove, 0);
    tt::next_age();
    tt::next_age();
    tt::store(tt::lookup(key_in_cluster(base, 1), found), key_in_cluster(base, 1), 0, false, LowerBound, 20, NoMove, 0);
    tt::store(tt::lookup(key_in_cluster(base, 2), found), key_in_cluster(base, 2), 0, false, LowerBound, 12, NoMove, 0);
    // Worth is the stored depth less 8 for each search since the entry was last stored or found:
    // 20 + 7 - 16 = 11, 20 + 7 = 27 and 12 + 7 = 19.
    EXPECT_EQ(tt::replacement_worth(c->entry[0], table.age), 11);
    EXPECT_EQ(tt::replacement_worth(c->entry[1], table.age), 27);
    EXPECT_EQ(tt::replacement_worth(c->entry[2], table.age), 19);

    const uint8_t old_flags = c->entry[0].age_flags;
    HashEntry* r = tt::lookup(key_in_cluster(base, 3), found);
    EXPECT_FALSE(found);
    EXPECT_EQ(r, &c->entry[0]);
    EXPECT_EQ(c->entry[0].age_flags, old_flags);  // a replacement candidate is not refreshed

    // Finding the old entry refreshes its age: now entry 2 (worth 19) goes.
    ASSERT_TRUE(tt::lookup(base, found) && found);
    EXPECT_EQ(tt::replacement_worth(c->entry[0], table.age), 27);
    EXPECT_EQ(tt::lookup(key_in_cluster(base, 3), found), &c->entry[2]);
}

TEST_F(TtTest, ReplacementTiesKeepTheLowerEntry) {
    const Key base = 0x3333000000000000ull;
    HashCluster* c = tt::cluster_of(base);
    bool found;
    for (int i = 0; i < 3; ++i)
        tt::store(tt::lookup(key_in_cluster(base, i), found), key_in_cluster(base, i), 0, false, UpperBound,
                  i == 0 ? 9 : 5, NoMove, 0);
    // The worths are 16, 12 and 12; of the two equal ones the first in the cluster is given up.
    EXPECT_EQ(tt::lookup(key_in_cluster(base, 3), found), &c->entry[1]);
}

TEST_F(TtTest, AgeWrapsAfterThirtyTwoSearches) {
    for (size_t i = 0; i < 1000; ++i)
        for (int j = 0; j < 3; ++j) {
            // The fields are written directly, so depth_stored is 10 as it stands, without the
            // offset of 7 that store adds.
            HashEntry& e = table.clusters[i].entry[j];
            e.check16 = uint16_t(i * 3 + j + 1);
            e.depth_stored = 10;
            // The age moves in steps of 8, which leaves the low three bits of the byte for the
            // flags.
            e.age_flags = uint8_t(table.age | ExactBound | 4);
        }
    EXPECT_EQ(tt::fill_permille(), 1000);
    tt::next_age();
    EXPECT_EQ(tt::fill_permille(), 0);
    // One search later the worth is 10 - 8 = 2.
    EXPECT_EQ(tt::replacement_worth(table.clusters[0].entry[0], table.age), 2);
    // With the call above this makes 32 steps of 8, or 256, which wraps to 0 in a byte. Entries
    // that old then pass for current ones, as the checks after the loop show.
    for (int i = 1; i < 32; ++i) {
        EXPECT_NE(table.age, 0);
        tt::next_age();
    }
    EXPECT_EQ(table.age, 0);
    EXPECT_EQ(tt::fill_permille(), 1000);
    EXPECT_EQ(tt::replacement_worth(table.clusters[0].entry[0], table.age), 10);
}

TEST_F(TtTest, FillLevelCountsCurrentEntriesOfTheFirstThousandClusters) {
    // 300 entries now, 300 of an earlier search, all beyond cluster 1000 ignored.
    for (size_t i = 0; i < 300; ++i) {
        table.clusters[i].entry[0] = HashEntry{1, 5, uint8_t(table.age), 0, 0, 0};
        // One step ahead of the current age is the same as 31 searches behind, because ages wrap
        // at 32.
        table.clusters[i].entry[1] = HashEntry{2, 5, uint8_t(table.age + 8), 0, 0, 0};
    }
    for (size_t i = 1000; i < 2000; ++i)
        table.clusters[i].entry[0] = HashEntry{1, 5, uint8_t(table.age), 0, 0, 0};
    // 300 current entries among the 3 * 1000 examined are 100 per thousand.
    EXPECT_EQ(tt::fill_permille(), 100);
}

TEST(TtClear, RangesSplitEvenlyWithTheRemainderLast) {
    struct Case {
        size_t clusters;
        int threads;
        size_t lengths[4];
    };
    // 32768 / 3 is 10922 with 2 left over, so the last thread gets 10924. For 10 clusters on 4
    // threads the last gets 2 + 2 = 4. Lengths beyond the thread count are not read.
    const Case cases[] = {{32768, 3, {10922, 10922, 10924}},
                          {32768, 1, {32768}},
                          {32768, 4, {8192, 8192, 8192, 8192}},
                          {10, 4, {2, 2, 2, 4}}};
    for (const Case& c : cases) {
        size_t next = 0;
        for (int i = 0; i < c.threads; ++i) {
            size_t start, length;
            tt::clear_range(c.clusters, c.threads, i, start, length);
            // Each range must begin where the one before ended: a gap would leave old entries
            // behind, and an overlap would have two threads writing the same clusters.
            EXPECT_EQ(start, next);
            EXPECT_EQ(length, c.lengths[i]) << c.clusters << " " << c.threads << " " << i;
            next = start + length;
        }
        EXPECT_EQ(next, c.clusters);
    }
}

TEST_F(TtTest, ClearZeroesEveryClusterAndKeepsTheAge) {
    for (int threads : {1, 3, 10}) {
        // No byte of the pattern is zero, so any byte the clear misses is counted below, including
        // padding between clusters.
        std::memset(static_cast<void*>(table.clusters), 0xA5, table.cluster_count * sizeof(HashCluster));
        // Moves the age off 0, so that a clear which reset it would be noticed.
        tt::next_age();
        const uint8_t age = table.age;
        tt::clear_on_threads(threads);
        EXPECT_EQ(table.age, age);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table.clusters);
        size_t nonzero = 0;
        for (size_t i = 0; i < table.cluster_count * sizeof(HashCluster); ++i)
            nonzero += bytes[i] != 0;
        EXPECT_EQ(nonzero, 0u) << threads;
    }
}

TEST_F(TtTest, NewGameClearSkipsOnlyATableNoSearchHasAged) {
    auto nonzero_bytes = [] {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table.clusters);
        size_t n = 0;
        for (size_t i = 0; i < table.cluster_count * sizeof(HashCluster); ++i)
            n += bytes[i] != 0;
        return n;
    };
    // Fresh from the sizing: nothing to clear, and nothing written.
    EXPECT_TRUE(table.zeroed);
    tt::clear_if_used();
    EXPECT_EQ(nonzero_bytes(), 0u);
    // A search ages the table before it writes; the clear of the next game then zeroes.
    tt::next_age();
    bool found;
    const Key key = 0x0123456789ABCDEFull;
    tt::store(tt::lookup(key, found), key, 50, false, ExactBound, 5, NoMove, 10);
    // Makes sure there is something to erase; otherwise the check after the clear would prove
    // nothing.
    ASSERT_NE(nonzero_bytes(), 0u);
    tt::clear_if_used();
    EXPECT_EQ(nonzero_bytes(), 0u);
    // The clear sets the mark again, so another new game without a search in between has nothing
    // to do.
    EXPECT_TRUE(table.zeroed);
}

}  // namespace
}  // namespace orvane::search
