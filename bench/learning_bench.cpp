// Persisted-learning speed: adding records, saving and loading the experience file, and store lookups.
// Usage: learning_bench [records (default 1000000)] [folder for the files (default /tmp)]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "learning/learning.h"
#include "threads/platform.h"
#include "uci/options.h"

using namespace orvane;
using namespace orvane::learning;

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    uci::register_options();
    threads::init_paths((folder + "/learning_bench").c_str());
    learning_mode = LearningMode::Standard;

    // Spread keys, as position keys are.
    auto key_of = [](int i) { return Key(i) * 0x9E3779B97F4A7C15ull; };

    int64_t t0 = threads::now_ms();
    for (int i = 1; i <= records; ++i)
        add_entry(ExperienceEntry{key_of(i), 10 + i % 20, i % 300, i & 4095, 100});
    int64_t t1 = threads::now_ms();
    bool saved = save_learning();
    int64_t t2 = threads::now_ms();
    clear_store();
    load_experience_file("experience.bin", false);
    int64_t t3 = threads::now_ms();

    // Half of the lookups miss, as most search nodes do.
    const int lookups = 4 * records;
    uint64_t hits = 0;
    for (int i = 1; i <= lookups; ++i)
        hits += find_position(key_of(i % 2 ? (i / 2) % records + 1 : records + i)) != nullptr;
    int64_t t4 = threads::now_ms();

    std::printf("records %d (%zu read back), saved %s\n", records, record_count(), saved ? "yes" : "NO");
    std::printf("add   %6lld ms\nsave  %6lld ms (with fsync)\nload  %6lld ms\n", (long long)(t1 - t0),
                (long long)(t2 - t1), (long long)(t3 - t2));
    std::printf("find  %6lld ms for %d lookups (%llu hits), %.1f ns each\n", (long long)(t4 - t3), lookups,
                (unsigned long long)hits, double(t4 - t3) * 1e6 / lookups);
    std::remove(learning_path("experience.bin").c_str());
    return saved ? 0 : 1;
}
