// Sharing the experience files of one folder between engines and across crashes: the folder's lock, merging loads and
// saves, the journal of new records.
#pragma once

#include <cstddef>

#include "learning/experience_store.h"

namespace orvane::learning {

// Longest wait for another engine's load or save before this one gives up
// the lock: a save then goes to a numbered file instead.
constexpr int LockWaitMs = 3000;
// Longest wait before the records of one search are appended without the
// lock; the answer of the search waits for it.
constexpr int AppendLockWaitMs = 500;

// Sets the learning mode from UserSettings, then, holding the
// folder's lock, merges "experience.bin", "experience_new.bin" and
// "experience0.bin", "experience1.bin", ... into the store. Invalid records
// are skipped; their number, when any, is sent as one "info string" notice.
// When anything beyond "experience.bin" was merged, the merged store is saved
// and the merged files are deleted only after that save succeeded. Nothing is
// saved or deleted in a read-only session or when the lock could not be had.
void load_learning();

// Holding the folder's lock: merges "experience.bin" and "experience_new.bin"
// as they are on disk now into the store, applies this engine's unsaved
// records again, writes the store through a flushed temporary file renamed
// over "experience.bin", and then deletes "experience_new.bin". When the lock
// stays taken for `lock_wait_ms`, the store goes to the first free numbered
// file, which the next load merges. Does nothing for an empty store. False
// (silently, leaving "experience.bin" untouched) when nothing could be written.
bool save_learning(int lock_wait_ms = LockWaitMs);

// Appends the records of a finished search to "experience_new.bin", which the
// next load or save merges: a killed engine loses at most the search it ran.
bool append_new_records(const ExperienceEntry* entries, size_t count);

}  // namespace orvane::learning
