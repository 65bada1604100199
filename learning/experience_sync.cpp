// Sharing the experience files of one folder between engines and across crashes: the folder's lock, merging loads and
// saves, the journal of new records.
#include "learning/experience_sync.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "learning/experience_file.h"
#include "learning/settings.h"
#include "platform/notice.h"
#include "platform/platform.h"

namespace orvane::learning {

namespace {

constexpr const char* MainFile = "experience.bin";
constexpr const char* JournalFile = "experience_new.bin";
// The lock is held on a file of its own: "experience.bin" itself is replaced
// by every save, and a lock on a replaced file would guard nothing.
constexpr const char* LockFile = "experience.lock";
// Numbered files tried before a save without the lock gives up.
constexpr int MaxNumberedFiles = 1000;

std::string numbered_name(int i) { return "experience" + std::to_string(i) + ".bin"; }

struct FolderLock {
    platform::FileLock lock;
    bool held = false;
    // A negative wait takes no lock at all.
    explicit FolderLock(int wait_ms)
        : held(wait_ms >= 0 && platform::lock_file(learning_path(LockFile), wait_ms, lock)) {}
    ~FolderLock() { platform::unlock_file(lock); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

// Under the Self rules the last record added wins: this engine's own results
// since its last save go in after whatever the files brought.
void apply_unsaved() {
    const std::vector<ExperienceEntry> unsaved = Store.unsaved;
    for (const ExperienceEntry& e : unsaved)
        add_entry(e);
}

// Without the lock: the whole store into the first numbered file that does
// not exist yet, created in one step so that two engines never share one.
bool save_numbered_file() {
    for (int i = 0; i < MaxNumberedFiles; ++i) {
        std::FILE* file = platform::create_new_file(learning_path(numbered_name(i)));
        if (file)
            return write_store_records(file);
        if (errno != EEXIST)
            return false;
    }
    return false;
}

}  // namespace

void load_learning() {
    learning_mode = UserSettings.mode;
    // A read-only session reads without the lock: taking it would create
    // the lock file, and nothing is written anyway.
    const bool read_only = UserSettings.read_only;
    FolderLock folder(read_only ? -1 : LockWaitMs);

    size_t skipped = 0;
    load_experience_file(MainFile, false, &skipped);
    const bool merged_new = load_experience_file(JournalFile, false, &skipped);
    std::vector<std::string> merged_numbered;
    for (int i = 0;; ++i) {
        std::string name = numbered_name(i);
        if (!load_experience_file(name, false, &skipped))
            break;
        merged_numbered.push_back(name);
    }
    apply_unsaved();
    if (skipped)
        platform::notice("info string Learning: skipped " + std::to_string(skipped) + " invalid records");

    if (!folder.held || read_only || (!merged_new && merged_numbered.empty()))
        return;
    // The merge files are deleted only once their records are safely inside
    // "experience.bin".
    if (!write_experience_file(MainFile))
        return;
    Store.unsaved.clear();
    std::remove(learning_path(JournalFile).c_str());
    for (const std::string& name : merged_numbered)
        std::remove(learning_path(name).c_str());
}

bool save_learning(int lock_wait_ms) {
    if (Store.positions.empty())
        return true;
    FolderLock folder(lock_wait_ms);
    if (!folder.held)
        return save_numbered_file();

    load_experience_file(MainFile, false);
    const bool merged_new = load_experience_file(JournalFile, false);
    apply_unsaved();
    if (!write_experience_file(MainFile))
        return false;
    Store.unsaved.clear();
    if (merged_new)
        std::remove(learning_path(JournalFile).c_str());
    return true;
}

bool append_new_records(const ExperienceEntry* entries, size_t count) {
    // Appending under the lock keeps a save from deleting the journal between
    // reading it and this append. When another engine holds the lock too
    // long, the records are appended all the same: they are safer on disk.
    FolderLock folder(AppendLockWaitMs);
    return append_experience_records(JournalFile, entries, count);
}

}  // namespace orvane::learning
