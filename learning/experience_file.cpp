// Experience files: reading, merging and safely rewriting "experience.bin" in the program's folder.
#include "learning/experience_file.h"

#include <cstdio>
#include <vector>

#include "threads/platform.h"
#include "uci/options.h"

namespace orvane::learning {

namespace {

void put_le(unsigned char* bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

uint64_t get_le(const unsigned char* bytes, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

// Records written per block while saving.
constexpr size_t SaveBlockEntries = 4096;

}  // namespace

void encode_entry(const ExperienceEntry& e, unsigned char* bytes) {
    put_le(bytes, e.key, 8);
    put_le(bytes + 8, uint32_t(e.depth), 4);
    put_le(bytes + 12, uint32_t(e.score), 4);
    put_le(bytes + 16, uint32_t(e.move), 4);
    put_le(bytes + 20, uint32_t(e.performance), 4);
}

ExperienceEntry decode_entry(const unsigned char* bytes) {
    ExperienceEntry e;
    e.key = get_le(bytes, 8);
    e.depth = int32_t(uint32_t(get_le(bytes + 8, 4)));
    e.score = int32_t(uint32_t(get_le(bytes + 12, 4)));
    e.move = int32_t(uint32_t(get_le(bytes + 16, 4)));
    e.performance = int32_t(uint32_t(get_le(bytes + 20, 4)));
    return e;
}

std::string learning_path(const std::string& name) {
    const std::string& dir = threads::program_directory();
    if (dir.empty() || name.find(threads::PathSeparator) != std::string::npos)
        return name;
    return threads::join_path(dir, name);
}

bool load_experience_file(const std::string& name, bool delete_after) {
    std::string path = learning_path(name);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char bytes[EntryBytes];
    while (std::fread(bytes, 1, EntryBytes, file) == EntryBytes) {
        ExperienceEntry e = decode_entry(bytes);
        if (e.key == 0)
            break;
        add_entry(e);
    }
    std::fclose(file);
    if (delete_after)
        std::remove(path.c_str());
    return true;
}

void load_learning() {
    learning_mode = uci::option_equals("Persisted learning", "Self")       ? LearningMode::Self
                    : uci::option_equals("Persisted learning", "Standard") ? LearningMode::Standard
                                                                           : LearningMode::Off;
    const bool read_only = uci::bool_option("Read only learning");

    // The merge files are deleted only once their records are safely inside
    // "experience.bin"; a read-only session leaves every file as it is.
    load_experience_file("experience.bin", false);
    bool merged_new = load_experience_file("experience_new.bin", false);
    std::vector<std::string> merged_numbered;
    for (int i = 0;; ++i) {
        std::string name = "experience" + std::to_string(i) + ".bin";
        if (!load_experience_file(name, false))
            break;
        merged_numbered.push_back(name);
    }

    if (read_only || (!merged_new && merged_numbered.empty()))
        return;
    if (!save_learning())
        return;  // keep everything in memory and on disk for the next save
    std::remove(learning_path("experience_new.bin").c_str());
    for (const std::string& name : merged_numbered)
        std::remove(learning_path(name).c_str());
    clear_store();
    load_experience_file("experience.bin", false);
}

bool save_learning() {
    if (Store.positions.empty())
        return true;
    std::string new_path = learning_path("experience_new.bin");
    std::string path = learning_path("experience.bin");
    std::FILE* file = std::fopen(new_path.c_str(), "wb");
    if (!file)
        return false;

    std::vector<unsigned char> block(SaveBlockEntries * EntryBytes);
    size_t used = 0;
    bool ok = true;
    for (const auto& [key, position] : Store.positions) {
        if (key == 0)
            continue;  // a zero key would end the reading of the file
        for (const MoveExperience& r : position.moves) {
            encode_entry(ExperienceEntry{key, r.depth, r.score, r.move, r.performance}, &block[used]);
            used += EntryBytes;
            if (used == block.size()) {
                ok = ok && std::fwrite(block.data(), 1, used, file) == used;
                used = 0;
            }
        }
    }
    if (used)
        ok = ok && std::fwrite(block.data(), 1, used, file) == used;
    // The new file must be complete on disk before it replaces the old one.
    ok = ok && std::fflush(file) == 0;
    ok = ok && threads::flush_file_to_disk(file);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok)
        return false;
    // Renaming over the old file replaces it atomically.
    return threads::replace_file(new_path, path);
}

}  // namespace orvane::learning
