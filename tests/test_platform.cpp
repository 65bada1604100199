// Tests of the platform services: clock, page blocks, aligned blocks, node lists, threads, file mapping and paths.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

using namespace orvane::platform;

// The sleep lasts at least 20 ms, and the lower bound leaves one millisecond below that for
// rounding. The upper bound tolerates a busy machine but still catches a wrong unit: a clock
// counting microseconds would show 20000 or more.
TEST(Platform, ClockIsMonotonicMilliseconds) {
    int64_t a = now_ms();
    usleep(20000);
    int64_t b = now_ms();
    EXPECT_GE(b - a, 19);
    EXPECT_LT(b - a, 2000);
}

TEST(Platform, LargePagesRoundToWholePagesAndAreWritable) {
    size_t page = large_page_size();
    void* p = alloc_large_pages(1 << 20);
    ASSERT_NE(p, nullptr);
    // A page size of zero selects the branch where the block keeps its requested 1048576 bytes
    // instead of being rounded up.
    if (page) {
        EXPECT_EQ(mapped_block_size(p), page);  // 1 MiB takes one 2 MiB page
        EXPECT_EQ(uintptr_t(p) % page, 0u);
    } else {
        EXPECT_EQ(mapped_block_size(p), size_t(1) << 20);
    }
    std::memset(p, 0xAB, 1 << 20);
    free_large_pages(p);
    // The pointer serves only as a lookup key here and is not dereferenced; zero means no block is
    // recorded at that address any more.
    EXPECT_EQ(mapped_block_size(p), 0u);
    free_large_pages(nullptr);  // ignored
}

TEST(Platform, OrdinaryPageFallbackIsZeroedAndReleasable) {
    auto* p = static_cast<unsigned char*>(alloc_ordinary_pages(3 * 4096 + 5));
    ASSERT_NE(p, nullptr);
    // The recorded size is the 12293 bytes asked for, not the four pages they touch.
    EXPECT_EQ(mapped_block_size(p), 3u * 4096 + 5);
    // Samples 127 bytes, at offsets that shift from page to page.
    for (size_t i = 0; i < 3 * 4096 + 5; i += 97)
        EXPECT_EQ(p[i], 0);
    free_large_pages(p);
    EXPECT_EQ(alloc_large_pages(0), nullptr);
}

// Giving pages their memory keeps what they hold, also beside a thread that
// writes them, and where the system does it every page is then resident.
TEST(Platform, PopulatedBlocksKeepTheirContents) {
    const size_t size = 4 * 4096;
    auto* p = static_cast<unsigned char*>(alloc_ordinary_pages(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 4096);  // the first page only: the rest stay zero-filled
    std::atomic<bool> done{false};
    // The writer touches only the last byte, 16383, so every other byte still has a predictable
    // value while the pages are being populated.
    std::thread writer([&] {
        for (int round = 0; !done.load(); ++round)
            p[size - 1] = static_cast<unsigned char>(round);
    });
    populate_page_blocks();
    const bool populated = populate_block(p, size);
    // The flag must be set before the join, or the writer would loop forever. The join precedes
    // the assertions because a failed one returns early, and destroying a joinable std::thread
    // terminates the program.
    done = true;
    writer.join();
    // Stops one byte short, since the writer leaves an arbitrary value in the last one.
    for (size_t i = 0; i < size - 1; ++i)
        ASSERT_EQ(p[i], i < 4096 ? 0x5A : 0) << i;
#if defined(__linux__)
    if (populated) {
        // mincore fills one byte per page, four for this block, and the lowest bit of each tells
        // whether the page is resident.
        unsigned char resident[4] = {};
        ASSERT_EQ(mincore(p, size, resident), 0);
        for (unsigned char r : resident)
            EXPECT_TRUE(r & 1);
    }
#else
    (void)populated;
#endif
    free_large_pages(p);
}

TEST(PlatformDeathTest, FreeingAnUnknownBlockEndsTheProgram) {
    int local = 0;
    // The statement runs in a child process, so its exit does not end the test run. The pattern
    // stops at "0x", which leaves the error code itself open.
    EXPECT_EXIT(free_large_pages(&local), ::testing::ExitedWithCode(1),
                "Failed to free transposition table. Error code: 0x");
}

TEST(Platform, AlignedBlocks) {
    for (size_t alignment : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        for (size_t size : {1u, 63u, 1000u}) {
            auto* p = static_cast<char*>(aligned_block_alloc(alignment, size));
            ASSERT_NE(p, nullptr);
            // Requests below 16 are raised to 16, so asking for 1, 2 or 8 must still give an
            // address divisible by 16.
            size_t effective = alignment < 16 ? 16 : alignment;
            EXPECT_EQ(uintptr_t(p) % effective, 0u) << alignment;
            std::memset(p, 1, size);
            aligned_block_free(p);
        }
    }
    // Cleared first so that EINVAL can only come from the next call: 48 is a multiple of 16 but
    // not a power of two.
    errno = 0;
    EXPECT_EQ(aligned_block_alloc(48, 100), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(aligned_block_alloc(64, 0), nullptr);
    aligned_block_free(nullptr);
}

TEST(Platform, GroupListFillsCoresNodeByNodeThenCycles) {
    // Two nodes of 16 cores each with two logical processors per core.
    std::vector<int> groups = group_list(2, 32, 64);
    ASSERT_EQ(groups.size(), 64u);
    // 32 cores over two nodes give 16 entries per node, one for each physical core; entries 32 to
    // 63 then alternate, 32 on node 0 and 33 on node 1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(groups[i], 0) << i;
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(groups[i], 1) << i;
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(groups[i], (i - 32) % 2) << i;
    EXPECT_EQ(group_list(1, 8, 8), std::vector<int>(8, 0));
    EXPECT_TRUE(group_list(0, 8, 8).empty());
}

TEST(Platform, ProcessorGroupOfThisMachine) {
    EXPECT_EQ(processor_group_of(1 << 20), -1);
    int g = processor_group_of(0);
    // Minus one is also accepted here, because the machine running the test may have no group to
    // report.
    EXPECT_GE(g, -1);
    bind_to_group(0);  // harmless on any machine
}

TEST(Platform, ThreadsRunWithTheRequestedStack) {
    NativeThread t;
    std::atomic<bool> ran{false};
    // A large local array needs more than a small default stack would give.
    ASSERT_TRUE(start_thread(
        t,
        [&] {
            // Volatile keeps the 4 MiB array and its writes from being optimised away, and writing
            // both ends reaches the far side of the stack.
            volatile char big[4 << 20];
            big[0] = 1;
            big[sizeof(big) - 1] = 1;
            ran = big[0] == 1;
        },
        SearchThreadStackSize));
    // The join must come before the checks: the thread writes `ran` through a reference to this
    // frame. It also clears `running`, which turns the second join into a no-op.
    join_thread(t);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(t.running);
    join_thread(t);  // not running: ignored
}

TEST(Platform, FileMapping) {
    std::string path = testing::TempDir() + "orvane_map_test.bin";
    {
        // The inner scope closes the stream, so the bytes are flushed before the file is mapped.
        std::ofstream out(path, std::ios::binary);
        out << "mapped bytes";
    }
    MappedFile file;
    ASSERT_EQ(map_file_read_only(path, file), MapStatus::Mapped);
    ASSERT_EQ(file.size, 12u);
    // The mapping has no terminating zero, so the string is built from the explicit size.
    EXPECT_EQ(std::string(static_cast<const char*>(file.data), file.size), "mapped bytes");
    unmap_file(file);
    EXPECT_EQ(file.data, nullptr);
    unmap_file(file);

    int error = 0;
    EXPECT_EQ(map_file_read_only(path + ".missing", file, &error), MapStatus::OpenFailed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(file.data, nullptr);
    { std::ofstream empty(path, std::ios::binary | std::ios::trunc); }
    // The file now exists with no bytes: it opens, but there is nothing to map, hence a different
    // status from the missing file above.
    EXPECT_EQ(map_file_read_only(path, file), MapStatus::MapFailed);
    // What is no regular file is refused at once; a FIFO does not wait for a writer.
    const std::string fifo = path + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& special : {testing::TempDir(), fifo, std::string("/dev/zero")}) {
        EXPECT_EQ(map_file_read_only(special, file), MapStatus::OpenFailed) << special;
        EXPECT_EQ(file.data, nullptr);
    }

    // The regular file is still the emptied one, so its kind does not depend on having content.
    const std::pair<std::string, PathKind> kinds[] = {{path, PathKind::Regular},
                                                      {path + ".missing", PathKind::Missing},
                                                      {testing::TempDir(), PathKind::Special},
                                                      {fifo, PathKind::Special},
                                                      {"/dev/null", PathKind::Special}};
    for (const auto& [p, kind] : kinds)
        EXPECT_EQ(path_kind(p), kind) << p;
    EXPECT_TRUE(is_regular_file(path));
    EXPECT_FALSE(is_regular_file(fifo));
    std::remove(fifo.c_str());
    std::remove(path.c_str());
}

TEST(Platform, Paths) {
    struct Case {
        const char* program;
        const char* program_dir;
        const char* launch_dir;
    } cases[] = {
        {"/usr/local/bin/orvane", "/usr/local/bin", "/usr/local/bin/"},
        {"build/orvane", "build", "build/"},
        {"./orvane", ".", "/work/here/"},
        {"orvane", "", "/work/here/"},
        {"", "", "/work/here/"},
    };
    for (const Case& c : cases) {
        // The program directory has no trailing slash and may be empty or relative, while the
        // launch directory ends in one. A bare name or "./" falls back to the given working
        // directory, but "build/orvane" stays relative as "build/".
        EXPECT_EQ(program_directory_of(c.program), c.program_dir) << c.program;
        EXPECT_EQ(launch_directory_of(c.program, "/work/here"), c.launch_dir) << c.program;
    }
    EXPECT_EQ(join_path("/a/b", "c.bin"), "/a/b/c.bin");
    EXPECT_EQ(join_path("/a/b/", "c.bin"), "/a/b/c.bin");
    EXPECT_EQ(join_path("", "c.bin"), "c.bin");

    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(current_directory(), buffer);
    // The getters below take no arguments and read back what this call set up; the working
    // directory comes from the process, not from the program path.
    init_paths("/opt/engine/orvane");
    EXPECT_EQ(program_directory(), "/opt/engine");
    EXPECT_EQ(working_directory(), buffer);
    EXPECT_EQ(launch_directory(), "/opt/engine/");
}
