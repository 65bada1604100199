// Sharing the experience files of one folder between engines and across crashes: the folder's lock, merging loads and
// saves, the journal of new records.
#include "learning/experience_sync.h"

#include <cerrno>
#include <cstdio>
#include <functional>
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
// Numbered files looked for by a merge, and tried by a write without the lock.
constexpr int MaxNumberedFiles = 1000;

std::string numbered_name(int i) { return "experience" + std::to_string(i) + ".bin"; }

void report(const std::string& text) { platform::notice("info string Learning: " + text); }

struct FolderLock {
    platform::FileLock lock;
    platform::LockResult result = platform::LockResult::Unusable;
    std::string why;
    // A negative wait takes no lock at all.
    explicit FolderLock(int wait_ms) {
        if (wait_ms >= 0)
            result = platform::try_lock_file(learning_path(LockFile), wait_ms, lock, &why);
    }
    ~FolderLock() { platform::unlock_file(lock); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return result == platform::LockResult::Held; }
    std::string unusable_text() const {
        return "the lock " + learning_path(LockFile) + " cannot be used (" + why + ")";
    }
};

// Under the Self rules the last record added wins: this engine's own results
// since its last save go in after whatever the files brought.
void apply_unsaved() {
    const std::vector<ExperienceEntry> unsaved = Store.unsaved;
    for (const ExperienceEntry& e : unsaved)
        add_entry(e);
}

// Merges every numbered file in the folder into the store (a gap left by an
// earlier merge does not end the search); returns the names merged.
std::vector<std::string> merge_numbered_files(size_t* skipped) {
    std::vector<std::string> merged;
    for (int i = 0; i < MaxNumberedFiles; ++i) {
        const std::string name = numbered_name(i);
        if (load_experience_file(name, false, skipped))
            merged.push_back(name);
    }
    return merged;
}

// Without the lock: `write` fills (and closes) a file of a name of its own,
// which then takes the first free numbered name in one step. A merge sees the
// file whole or not at all, so it never deletes records it did not read.
bool write_numbered_file(const std::function<bool(std::FILE*)>& write, std::string& why) {
    std::string part;
    std::FILE* file = nullptr;
    for (int i = 0; i < MaxNumberedFiles && !file; ++i) {
        part = learning_path("experience" + std::to_string(i) + ".part");
        file = platform::create_new_file(part);
        if (!file && errno != EEXIST) {
            why = failure_text(part);
            return false;
        }
    }
    if (!file) {
        why = "no free numbered file name";
        return false;
    }
    if (!write(file)) {
        why = failure_text(part);
        std::remove(part.c_str());
        return false;
    }
    for (int i = 0; i < MaxNumberedFiles; ++i) {
        const std::string path = learning_path(numbered_name(i));
        if (platform::publish_file(part, path))
            return true;
        if (errno != EEXIST) {
            why = failure_text(path);
            break;
        }
    }
    if (why.empty())
        why = "no free numbered file name";
    std::remove(part.c_str());
    return false;
}

}  // namespace

void load_learning() {
    learning_mode = UserSettings.mode;
    // A read-only session reads without the lock: taking it would create
    // the lock file, and nothing is written anyway.
    const bool read_only = UserSettings.read_only;
    FolderLock folder(read_only ? -1 : LockWaitMs);
    if (!read_only && folder.result == platform::LockResult::Unusable)
        report(folder.unusable_text() + ", nothing will be saved");

    size_t skipped = 0;
    load_experience_file(MainFile, false, &skipped);
    const bool merged_new = load_experience_file(JournalFile, false, &skipped);
    const std::vector<std::string> merged_numbered = merge_numbered_files(&skipped);
    apply_unsaved();
    if (skipped)
        platform::notice("info string Learning: skipped " + std::to_string(skipped) + " invalid records");

    if (!folder.held() || read_only || (!merged_new && merged_numbered.empty()))
        return;
    // The merge files are deleted only once their records are safely inside
    // "experience.bin".
    std::string why;
    if (!write_experience_file(MainFile, &why)) {
        report("not saved: " + why);
        return;
    }
    Store.unsaved.clear();
    std::remove(learning_path(JournalFile).c_str());
    for (const std::string& name : merged_numbered)
        std::remove(learning_path(name).c_str());
}

bool save_learning(int lock_wait_ms) {
    if (Store.positions.empty())
        return true;
    FolderLock folder(lock_wait_ms);
    std::string why;
    if (folder.result == platform::LockResult::Busy) {
        if (write_numbered_file(write_store_records, why))
            return true;
        report("not saved: " + why);
        return false;
    }
    if (!folder.held()) {
        // Nobody can take this lock: saving without it could undo another engine's save.
        report("not saved: " + folder.unusable_text());
        return false;
    }

    load_experience_file(MainFile, false);
    const bool merged_new = load_experience_file(JournalFile, false);
    const std::vector<std::string> merged_numbered = merge_numbered_files(nullptr);
    apply_unsaved();
    if (!write_experience_file(MainFile, &why)) {
        report("not saved: " + why);
        return false;
    }
    Store.unsaved.clear();
    if (merged_new)
        std::remove(learning_path(JournalFile).c_str());
    for (const std::string& name : merged_numbered)
        std::remove(learning_path(name).c_str());
    return true;
}

bool append_new_records(const ExperienceEntry* entries, size_t count) {
    // The journal is appended to only under the lock: a save holding it
    // deletes the journal it merged, and an append made meanwhile would go
    // with it. When another engine keeps the lock, the records go to a
    // numbered file of their own instead. A lock nobody can take guards no
    // save, so the journal is safe then.
    FolderLock folder(AppendLockWaitMs);
    std::string why;
    const bool written =
        folder.result == platform::LockResult::Busy
            ? write_numbered_file([&](std::FILE* file) { return write_entries(file, entries, count); }, why)
            : append_experience_records(JournalFile, entries, count, &why);
    if (!written)
        report("search record not saved: " + why);
    return written;
}

}  // namespace orvane::learning
