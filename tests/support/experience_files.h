// Reads a learning file's records as they are on disk, for the learning tests.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "learning/experience_file.h"

namespace orvane::test {

// Every whole record of the file in order; a cut-off tail is left out.
inline std::vector<learning::ExperienceEntry> read_experience_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<learning::ExperienceEntry> entries;
    unsigned char bytes[learning::EntryBytes];
    while (in.read(reinterpret_cast<char*>(bytes), learning::EntryBytes))
        entries.push_back(learning::decode_entry(bytes));
    return entries;
}

}  // namespace orvane::test
