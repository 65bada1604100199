// Operating-system services: monotonic clock, large pages, aligned blocks, thread placement and stacks, file mapping,
// paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orvane::platform {

// Milliseconds of a monotonic clock (never the wall-clock time).
int64_t now_ms();

// Name of the operating system the program was built for ("Linux", "Windows").
const char* platform_name();

// Sets the calling thread's x87 unit to round every result to double
// precision, so that the 32-bit build computes the same doubles as the SSE2
// build. The platform layer calls it for the program's first thread and for
// every thread it starts; elsewhere it does nothing.
inline void use_double_precision() {
#if defined(__i386__)
    unsigned short control;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    control = uint16_t((control & ~0x300) | 0x200);
    __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

// ---------------------------------------------------------------------------
// Large pages

// Size of one large page in bytes, or 0 when the system offers none.
size_t large_page_size();

// Allocates `size` bytes of zero-filled read/write memory. When large pages are
// available the block is rounded up to a whole number of large pages, aligned
// to one and advised to use them; otherwise (or when that fails) ordinary pages
// of `size` bytes are used silently. Returns null when the system refuses.
void* alloc_large_pages(size_t size);

// Ordinary-page fallback of alloc_large_pages (zero-filled as well), released
// by free_large_pages.
void* alloc_ordinary_pages(size_t size);

// Releases a block of alloc_large_pages or alloc_ordinary_pages; null is
// ignored. A release that fails writes "Failed to free transposition table.
// Error code: 0x<code>" to standard error and ends the program with status 1.
void free_large_pages(void* address);

// Registry of live page blocks, kept by the platform files: record a block
// when it is mapped; forget returns its size (0 for an unknown address).
void record_page_block(void* address, size_t size);
size_t forget_page_block(void* address);

// Bytes actually reserved for a live block of alloc_large_pages or
// alloc_ordinary_pages (the rounded size), 0 for any other address.
size_t mapped_block_size(const void* address);

// Blocks start zero-filled but without memory behind them, so a search pays
// a page fault (and the system's zeroing) for every page it first touches.
// This gives every page of the live blocks its memory now, leaving the
// contents as they are; `bench` calls it so that its clock times the search
// alone. Where the system cannot do that, it does nothing.
void populate_page_blocks();
// The system call behind them, for one block (in the system's own file):
// false when the system does not do it.
bool populate_block(void* address, size_t size);

// ---------------------------------------------------------------------------
// Aligned heap blocks

// Heap block of `size` bytes aligned to max(alignment, 16). Returns null with
// errno = EINVAL when `alignment` is not a power of two, and null when `size`
// is 0 or the heap is exhausted. Release with aligned_block_free.
void* aligned_block_alloc(size_t alignment, size_t size);

// Releases a block of aligned_block_alloc; null is ignored.
void aligned_block_free(void* address);

// ---------------------------------------------------------------------------
// Processor groups (NUMA nodes)

// Node of each thread index for a machine of `nodes` nodes, `cores` physical
// cores and `logical` logical processors: every core of node 0 first, then of
// node 1 and so on; threads beyond the core count cycle over the nodes.
inline std::vector<int> group_list(int nodes, int cores, int logical) {
    std::vector<int> groups;
    if (nodes <= 0)
        return groups;
    for (int n = 0; n < nodes; ++n)
        for (int i = 0; i < cores / nodes; ++i)
            groups.push_back(n);
    for (int j = 0; j < logical - cores; ++j)
        groups.push_back(j % nodes);
    return groups;
}

// Node for the search thread `thread_index` on this machine, or -1 when the
// topology cannot be read or the index lies past the list.
int processor_group_of(int thread_index);

// Binds the calling thread to the processors of node processor_group_of(index).
// A no-op on a machine with one node; failures are silent. The pool calls it
// only when more than 8 threads run.
void bind_to_group(int thread_index);

// ---------------------------------------------------------------------------
// Threads with a chosen stack size

constexpr size_t SearchThreadStackSize = size_t(8) << 20;

struct NativeThread {
    uintptr_t handle = 0;
    bool running = false;
};

// Starts `body` on a new thread with a stack of `stack_size` bytes. Returns
// false (and leaves `thread` not running) when the system refuses.
bool start_thread(NativeThread& thread, std::function<void()> body, size_t stack_size = SearchThreadStackSize);

// Waits for a thread started by start_thread to end; a thread not running is ignored.
void join_thread(NativeThread& thread);

// ---------------------------------------------------------------------------
// Read-only file mapping

enum class MapStatus { Mapped, OpenFailed, MapFailed };

struct MappedFile {
    const void* data = nullptr;  // base of the mapped view, null when not mapped
    size_t size = 0;             // bytes of the view
};

// Maps the whole file at `path` read-only. On failure `file` stays unmapped,
// `error_code` (when given) receives the system error number, and the status
// tells which stage failed. An empty file cannot be mapped (MapFailed); a path
// that is not a regular file is refused without waiting on it (OpenFailed).
MapStatus map_file_read_only(const std::string& path, MappedFile& file, int* error_code = nullptr);

// Releases a mapping of map_file_read_only; an unmapped file is ignored.
void unmap_file(MappedFile& file);

// ---------------------------------------------------------------------------
// Files

// What a path names, following links: nothing, a regular file, or something
// else (a folder, a FIFO, a device, a socket). Reading from a FIFO or a device
// can block for ever and a folder reads as nothing, so every path that comes
// from the user is looked at with this before it is opened.
enum class PathKind { Missing, Regular, Special };
PathKind path_kind(const std::string& path);

inline bool is_regular_file(const std::string& path) { return path_kind(path) == PathKind::Regular; }

// Writes the buffered and cached data of an open file through to the disk.
bool flush_file_to_disk(std::FILE* file);

// Renames `from` to `to`, replacing an existing `to` in one step.
bool replace_file(const std::string& from, const std::string& to);

// Opens `path` for binary writing only when no file of that name exists yet
// (checked and created in one step); null otherwise.
std::FILE* create_new_file(const std::string& path);

// Gives the closed file `from` the name `to` only when nothing of that name
// exists (checked and named in one step), so that others see `to` either not
// at all or whole. False with errno EEXIST when `to` is taken, `from` staying.
bool publish_file(const std::string& from, const std::string& to);

// An exclusive lock between processes, held on an open lock file (flock on
// POSIX, LockFileEx on Windows). The lock ends with unlock_file or when the
// process ends, however it ends.
struct FileLock {
    intptr_t handle = -1;
};

// Held; Busy: another holder kept it for the whole wait; Unusable: the lock
// file cannot be opened or is no regular file, so nobody can take it.
enum class LockResult { Held, Busy, Unusable };

// Opens (creating when missing) the file at `path` and takes its exclusive
// lock, waiting at most `timeout_ms` for another holder to let go. Anything
// but Held leaves `lock` unheld; Unusable puts the system's reason in `why`.
// Two locks on one file conflict even within one process.
LockResult try_lock_file(const std::string& path, int timeout_ms, FileLock& lock, std::string* why = nullptr);

inline bool lock_file(const std::string& path, int timeout_ms, FileLock& lock) {
    return try_lock_file(path, timeout_ms, lock) == LockResult::Held;
}

// Releases a lock of lock_file; an unheld lock is ignored.
void unlock_file(FileLock& lock);

// Makes a write to a closed pipe fail with an error instead of ending the
// process (POSIX raises SIGPIPE; Windows has nothing to change), so that a
// user interface that closes the engine's output lets it save and exit.
void ignore_broken_pipe();

// ---------------------------------------------------------------------------
// Paths

#if defined(_WIN32)
constexpr char PathSeparator = '\\';
// Separates the folders of a path list such as "SyzygyPath".
constexpr char PathListSeparator = ';';
#else
constexpr char PathSeparator = '/';
// Separates the folders of a path list such as "SyzygyPath".
constexpr char PathListSeparator = ':';
#endif

// The current directory, empty when it cannot be read.
std::string current_directory();

// `dir` and `name` joined with one separator; `name` alone when `dir` is empty.
std::string join_path(const std::string& dir, const std::string& name);

// The program path up to, not including, its last separator; empty without one.
std::string program_directory_of(const std::string& program_path);

// The program path cut just after its last separator, or "./" without one; a
// leading "./" has its dot replaced by `working_dir`.
std::string launch_directory_of(const std::string& program_path, const std::string& working_dir);

// Folders noted at start-up from the program path (first command-line argument).
void init_paths(const char* program_path);
const std::string& program_directory();
const std::string& working_directory();
const std::string& launch_directory();

}  // namespace orvane::platform
