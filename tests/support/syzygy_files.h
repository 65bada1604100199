// The folder of real Syzygy files the tablebase tests read, and the skip when it is absent.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::test {

// Set by the build (ORVANE_SYZYGY_DIR, a folder beside the source tree by default).
inline const std::string SyzygyDir = ORVANE_SYZYGY_DIR;

inline bool have_syzygy_tables() { return std::filesystem::exists(SyzygyDir + "/KQvK.rtbw"); }

}  // namespace orvane::test

// Skips the current test, with the folder it looked in, when the tables are absent.
#define REQUIRE_TABLES()                                                                \
    do {                                                                                \
        if (!orvane::test::have_syzygy_tables())                                        \
            GTEST_SKIP() << "Syzygy test files missing in " << orvane::test::SyzygyDir; \
    } while (0)
