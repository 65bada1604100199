// Sharing the experience files of one folder between engines and across crashes: the folder's lock, merging loads and
// saves, the journal of new records.
#pragma once

#include <cstddef>

#include "learning/experience_store.h"

namespace orvane::learning {

// Longest wait for another engine's load or save before this one gives up
// the lock: a save then goes to a numbered file instead.
constexpr int LockWaitMs = 3000;
// Longest wait for the lock before the records of one search go to a
// numbered file instead of the journal; the answer of the search waits for it.
constexpr int AppendLockWaitMs = 500;

// Sets the learning mode from UserSettings, then, holding the
// folder's lock, merges "experience.bin", "experience_new.bin" and every
// "experience<N>.bin" into the store. Invalid records are skipped; their
// number, when any, is sent as one "info string" notice. When anything beyond
// "experience.bin" was merged, the merged store is saved and the merged files
// are deleted only after that save succeeded. Nothing is saved or deleted in
// a read-only session or when the lock could not be had; a lock that nobody
// can take (its file is a folder, or the folder is read-only) is reported.
void load_learning();

// Holding the folder's lock: merges "experience.bin", "experience_new.bin"
// and the numbered files as they are on disk now into the store, applies this
// engine's unsaved records again, writes the store through a flushed
// temporary file renamed over "experience.bin", and then deletes the files
// it merged. When another engine keeps the lock for `lock_wait_ms`, the store
// goes to the first free numbered file, which the next merge takes in. Does
// nothing for an empty store. False, leaving "experience.bin" untouched and
// saying why in one "info string" notice, when nothing could be written or
// the lock cannot be taken by anybody.
bool save_learning(int lock_wait_ms = LockWaitMs);

// Appends the records of a finished search to "experience_new.bin" under the
// lock, or, while another engine keeps it, writes them to a numbered file of
// their own; the next merge takes them in either way, so a killed engine
// loses at most the search it ran. A failure is reported in an "info string".
bool append_new_records(const ExperienceEntry* entries, size_t count);

}  // namespace orvane::learning
