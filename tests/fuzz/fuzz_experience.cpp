// Fuzz harness: experience files to the loader, then store look-ups and the record encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "learning/experience_file.h"
#include "learning/experience_store.h"
#include "tests/fuzz/fuzz_support.h"

using namespace orvane;

namespace {}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_output();
    return 0;
}

// Byte 0 picks the learning rules (Standard or Self); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    learning::learning_mode = (data[0] & 1) ? learning::LearningMode::Self : learning::LearningMode::Standard;
    learning::clear_store();
    std::string path = fuzz::write_scratch_file("experience.bin", data + 1, size - 1);
    fuzz::require(learning::load_experience_file(path, false));

    // Every valid complete record is found again, whatever surrounds it, and
    // decoding and encoding give back the same bytes.
    for (size_t at = 1; at + learning::EntryBytes <= size; at += learning::EntryBytes) {
        learning::ExperienceEntry e = learning::decode_entry(data + at);
        if (learning::is_valid_entry(e))
            fuzz::require(learning::find_position(e.key) != nullptr);
        (void)learning::stored_score(e);
        unsigned char bytes[learning::EntryBytes];
        learning::encode_entry(e, bytes);
        fuzz::require(std::memcmp(bytes, data + at, learning::EntryBytes) == 0);
    }
    (void)learning::record_count();
    fuzz::require(learning::position_count() <= (size - 1) / learning::EntryBytes);
    learning::clear_store();
    return 0;
}
