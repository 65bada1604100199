// Persisted-learning speed: adding records, saving, merging and loading the experience file, journal appends, store
// lookups. Usage: learning_bench [records (default 1000000)] [folder for the files (default /tmp)]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "learning/learning.h"
#include "platform/platform.h"
#include "uci/options.h"

using namespace orvane;
using namespace orvane::learning;

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    uci::register_options();
    platform::init_paths((folder + "/learning_bench").c_str());
    learning_mode = LearningMode::Standard;

    // Spread keys, as position keys are.
    auto key_of = [](int i) { return Key(i) * 0x9E3779B97F4A7C15ull; };

    const std::string main_file = learning_path("experience.bin");
    const std::string journal = learning_path("experience_new.bin");
    std::remove(main_file.c_str());
    std::remove(journal.c_str());

    int64_t t0 = platform::now_ms();
    for (int i = 1; i <= records; ++i)
        add_entry(ExperienceEntry{key_of(i), 10 + i % 20, i % 300, 1 + i % 7, 100});
    int64_t t1 = platform::now_ms();
    bool saved = save_learning();  // nothing on disk yet
    int64_t t2 = platform::now_ms();
    clear_store();
    load_experience_file("experience.bin", false);
    int64_t t3 = platform::now_ms();

    // The usual save: the loaded file is still on disk and merged again.
    learn_entry(ExperienceEntry{key_of(records + 1), 12, 5, 1, 100});
    int64_t t4 = platform::now_ms();
    saved = save_learning() && saved;
    int64_t t5 = platform::now_ms();

    // Half of the lookups miss, as most search nodes do.
    const int lookups = 4 * records;
    uint64_t hits = 0;
    for (int i = 1; i <= lookups; ++i)
        hits += find_position(key_of(i % 2 ? (i / 2) % records + 1 : records + i)) != nullptr;
    int64_t t6 = platform::now_ms();

    // Appending to the journal: one record per search, as the root driver
    // does, and all records in one call.
    const int single = records < 20000 ? records : 20000;
    std::vector<ExperienceEntry> batch;
    for (int i = 1; i <= records; ++i)
        batch.push_back(ExperienceEntry{key_of(i), 10 + i % 20, i % 300, 1 + i % 7, 100});
    int64_t t7 = platform::now_ms();
    for (int i = 0; i < single; ++i)
        append_new_records(&batch[i], 1);
    int64_t t8 = platform::now_ms();
    std::remove(journal.c_str());
    int64_t t9 = platform::now_ms();
    append_new_records(batch.data(), batch.size());
    int64_t t10 = platform::now_ms();

    std::printf("records %d (%zu read back), saved %s\n", records, record_count(), saved ? "yes" : "NO");
    std::printf("add    %6lld ms\nsave   %6lld ms (with fsync, no file on disk)\nload   %6lld ms\n",
                (long long)(t1 - t0), (long long)(t2 - t1), (long long)(t3 - t2));
    std::printf("resave %6lld ms (with fsync, merging the file on disk)\n", (long long)(t5 - t4));
    std::printf("find   %6lld ms for %d lookups (%llu hits), %.1f ns each\n", (long long)(t6 - t5), lookups,
                (unsigned long long)hits, double(t6 - t5) * 1e6 / lookups);
    std::printf("append %6lld ms for %d single-record appends, %.1f us each\n", (long long)(t8 - t7), single,
                double(t8 - t7) * 1e3 / single);
    std::printf("append %6lld ms for %d records in one call\n", (long long)(t10 - t9), records);
    std::remove(main_file.c_str());
    std::remove(journal.c_str());
    std::remove(learning_path("experience.lock").c_str());
    return saved ? 0 : 1;
}
