// Experience files: reading, merging and safely rewriting "experience.bin" in the program's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "learning/experience_store.h"

namespace orvane::learning {

constexpr size_t EntryBytes = 24;

// Little-endian record layout: key, depth, score, move, performance.
void encode_entry(const ExperienceEntry& e, unsigned char* bytes);
ExperienceEntry decode_entry(const unsigned char* bytes);

// `name` inside the program's folder; `name` itself when the folder is not
// known or the name already holds a path separator.
std::string learning_path(const std::string& name);

// Adds every record of the file `name` to the store, stopping at a record of
// key 0 or at a record cut short by the end of the file. Returns false when
// the file cannot be opened. With `delete_after` the file is removed after
// reading.
bool load_experience_file(const std::string& name, bool delete_after);

// Sets the learning mode from "Persisted learning", then merges
// "experience.bin", "experience_new.bin" and "experience0.bin",
// "experience1.bin", ... into the store. When anything beyond
// "experience.bin" was merged, the merged store is saved and the merged
// files are deleted only after that save succeeded; with "Read only learning"
// nothing is saved or deleted.
void load_learning();

// Writes the whole store to "experience_new.bin", flushes it to disk and then
// replaces "experience.bin" with it, so that "experience.bin" is always
// either the old or the new complete file. Does nothing for an empty store.
// Returns false (silently, leaving "experience.bin" untouched) when the file
// cannot be written completely.
bool save_learning();

}  // namespace orvane::learning
