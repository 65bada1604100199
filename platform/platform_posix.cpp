// POSIX implementation of the operating-system services.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// Clang reports its sanitizers through __has_feature. The test is nested because a preprocessor
// without that operator could not parse it on the #elif line.
#define ORVANE_LEAK_CHECKER 1
#endif
#endif
#ifdef ORVANE_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane::platform {

// The program's first thread computes like every thread started below.
const bool first_thread_precision_set = (use_double_precision(), true);

const char* platform_name() {
#if defined(__linux__)
    return "Linux";
#else
    return "POSIX";
#endif
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole nanoseconds are summed before the one division, so the fraction is cut once: 3 s and
    // 250999999 ns give 3250.
    return (int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec) / 1000000;
}

// ---------------------------------------------------------------------------
// Large pages

namespace {

constexpr size_t HugePageBytes = size_t(2) << 20;

}  // namespace

size_t large_page_size() {
    // Transparent huge pages are usable unless switched off entirely.
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    // The system file lists every mode with the active one in brackets, as in "always [madvise]
    // never", so only a bracketed "never" means off. A file that cannot be read also counts as no
    // large pages.
    if (!std::getline(in, text) || text.find("[never]") != std::string::npos)
        return 0;
    return HugePageBytes;
}

namespace {

// A mapped block can hold the only pointers to heap objects (a search
// thread's candidate list and evaluation state); the leak checker scans only
// the memory it knows of, so each block is shown to it while it is mapped.
void show_to_leak_checker(void* block, size_t size) {
#ifdef ORVANE_LEAK_CHECKER
    __lsan_register_root_region(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void hide_from_leak_checker(void* block, size_t size) {
#ifdef ORVANE_LEAK_CHECKER
    // The address and size must be the same pair that was registered, which is why the recorded
    // size is passed here and not the size first asked for.
    __lsan_unregister_root_region(block, size);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace

void* alloc_ordinary_pages(size_t size) {
    if (size == 0)
        return nullptr;
    // Anonymous private pages arrive zero-filled, which is what gives callers their cleared
    // memory.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    record_page_block(p, size);
    show_to_leak_checker(p, size);
    return p;
}

void* alloc_large_pages(size_t size) {
    if (size == 0)
        return nullptr;
    size_t page = large_page_size();
    // The bound keeps the sums below from wrapping: rounding adds less than one page and the
    // reserve adds one more.
    if (page != 0 && size <= SIZE_MAX - 2 * page) {
        size_t rounded = (size + page - 1) / page * page;
        // Over-reserve by one page, then trim both ends to a page-aligned block.
        size_t reserve = rounded + page;
        void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            uintptr_t start = uintptr_t(raw);
            // With 2 MiB pages and a 3 MiB request, 4 MiB are wanted and 6 MiB reserved. If the
            // reserve starts at 5 MiB, the block starts at 6 MiB, and a head and a tail of 1 MiB
            // each are given back.
            uintptr_t aligned = (start + page - 1) / page * page;
            size_t head = aligned - start;
            size_t tail = reserve - head - rounded;
            if (head)
                munmap(raw, head);
            if (tail)
                munmap(reinterpret_cast<void*>(aligned + rounded), tail);
            void* block = reinterpret_cast<void*>(aligned);
            // This is only advice, so its result is ignored: a refusal leaves a valid block on
            // ordinary pages.
            madvise(block, rounded, MADV_HUGEPAGE);
            // The trimmed start and the rounded length are recorded, because exactly that range is
            // still mapped and must be unmapped later.
            record_page_block(block, rounded);
            show_to_leak_checker(block, rounded);
            return block;
        }
    }
    // Reached when large pages are off, when the size is too big to round, or when the larger
    // reservation was refused.
    return alloc_ordinary_pages(size);
}

// Faults every page in for writing without changing it (Linux 5.14 and
// later); older systems refuse the advice, and the pages come on first use.
bool populate_block(void* address, size_t size) {
#if defined(__linux__)
    constexpr int PopulateWrite = 23;  // MADV_POPULATE_WRITE, missing from older headers
    return madvise(address, size, PopulateWrite) == 0;
#else
    (void)address;
    (void)size;
    return false;
#endif
}

void free_large_pages(void* address) {
    if (!address)
        return;
    // munmap needs the length, so every block was recorded.
    size_t size = forget_page_block(address);
    // Reported for an address the registry does not know, since munmap is then never called and
    // sets no error of its own.
    int error = EINVAL;
    if (size != 0) {
        // The leak checker must drop the range while it is still mapped, or a later scan could
        // read memory that is gone.
        hide_from_leak_checker(address, size);
        if (munmap(address, size) == 0)
            return;
        error = errno;
    }
    std::fprintf(stderr, "Failed to free transposition table. Error code: 0x%x\n", unsigned(error));
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Processor groups (NUMA nodes)

namespace {

// Node numbers present under /sys, in increasing order.
std::vector<int> numa_nodes() {
    std::vector<int> nodes;
    if (DIR* dir = opendir("/sys/devices/system/node")) {
        while (dirent* e = readdir(dir)) {
            int n;
            char extra;
            // A result of exactly 1 means a number was read and nothing followed it: "node0" gives
            // 1, "node0x" gives 2 and "possible" gives 0.
            if (std::sscanf(e->d_name, "node%d%c", &n, &extra) == 1)
                nodes.push_back(n);
        }
        closedir(dir);
    }
    // Directory entries come in no fixed order. Sorting gives every call the same list, so a
    // thread index keeps its node.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// Parses a list such as "0-3,8,10-11".
std::vector<int> parse_cpu_list(const std::string& text) {
    std::vector<int> cpus;
    size_t i = 0;
    while (i < text.size()) {
        char* end;
        long a = std::strtol(text.c_str() + i, &end, 10);
        // No digits were consumed, so the list ends here. Empty text leaves by the loop condition
        // and yields an empty list, which callers take as unknown.
        if (end == text.c_str() + i)
            break;
        long b = a;
        i = end - text.c_str();
        if (i < text.size() && text[i] == '-') {
            b = std::strtol(text.c_str() + i + 1, &end, 10);
            i = end - text.c_str();
        }
        // A single number is a range of one, as b starts equal to a. "0-2,8" yields 0, 1, 2, 8.
        // The 4096 limit keeps a malformed range from filling memory.
        for (long c = a; c <= b && c < 4096; ++c)
            cpus.push_back(int(c));
        if (i < text.size() && text[i] == ',')
            ++i;
        else
            break;
    }
    return cpus;
}

// A file that is missing or unreadable gives an empty string, which the callers test for instead
// of an error code.
std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int processor_group_of(int thread_index) {
    std::vector<int> nodes = numa_nodes();
    std::vector<int> cpus = parse_cpu_list(read_first_line("/sys/devices/system/cpu/online"));
    if (nodes.empty() || cpus.empty())
        return -1;
    // Hardware threads of one core share the same package and core numbers, so the set's size is
    // the count of physical cores. The package is part of the key because core numbers repeat from
    // one package to the next.
    std::set<std::pair<int, int>> cores;
    for (int cpu : cpus) {
        std::string base = "/sys/devices/system/cpu/cpu";
        base += std::to_string(cpu);
        base += "/topology/";
        std::string package = read_first_line(base + "physical_package_id");
        std::string core = read_first_line(base + "core_id");
        if (package.empty() || core.empty())
            return -1;
        cores.insert({std::atoi(package.c_str()), std::atoi(core.c_str())});
    }
    // Two nodes, 4 cores and 8 processors give the list 0 0 1 1 0 1 0 1, so thread 5 gets position
    // 1.
    std::vector<int> groups = group_list(int(nodes.size()), int(cores.size()), int(cpus.size()));
    if (thread_index < 0 || size_t(thread_index) >= groups.size())
        return -1;
    // The list holds positions, not node numbers. With nodes 0 and 2 present, position 1 means
    // node 2.
    return nodes[groups[thread_index]];
}

void bind_to_group(int thread_index) {
    // Checked first because the full topology lookup opens two files for every online processor.
    if (numa_nodes().size() <= 1)
        return;
    int node = processor_group_of(thread_index);
    if (node < 0)
        return;
    std::vector<int> cpus =
        parse_cpu_list(read_first_line("/sys/devices/system/node/node" + std::to_string(node) + "/cpulist"));
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    // A processor number beyond the fixed-size set has no bit in it and is left out.
    for (int cpu : cpus)
        if (cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// ---------------------------------------------------------------------------
// Threads with a chosen stack size

namespace {

void* thread_entry(void* arg) {
    // Takes ownership of the heap copy made by start_thread, so it is freed when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    use_double_precision();
    (*body)();
    return nullptr;
}

}  // namespace

bool start_thread(NativeThread& thread, std::function<void()> body, size_t stack_size) {
    thread = NativeThread{};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, stack_size);
    // The callable goes to the heap because start_thread may return, ending its parameter's life,
    // before the new thread runs.
    auto* arg = new std::function<void()>(std::move(body));
    pthread_t id;
    int rc = pthread_create(&id, &attr, thread_entry, arg);
    pthread_attr_destroy(&attr);
    // No thread was created, so thread_entry will never take ownership and the copy is deleted
    // here.
    if (rc != 0) {
        delete arg;
        return false;
    }
    thread.handle = uintptr_t(id);
    thread.running = true;
    return true;
}

void join_thread(NativeThread& thread) {
    if (!thread.running)
        return;
    pthread_join(pthread_t(thread.handle), nullptr);
    // Clearing the record makes a second join do nothing; joining the same pthread twice is
    // undefined.
    thread = NativeThread{};
}

// ---------------------------------------------------------------------------
// Read-only file mapping

MapStatus map_file_read_only(const std::string& path, MappedFile& file, int* error_code) {
    file = MappedFile{};
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    // The check uses the open descriptor, so it judges the very file that will be mapped, even if
    // the path is renamed meanwhile.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        // Set after close, which may change errno itself. The branch below then reports this
        // refusal like a failed open.
        errno = EINVAL;
    }
    if (fd < 0) {
        if (error_code)
            *error_code = errno;
        return MapStatus::OpenFailed;
    }
    if (st.st_size <= 0) {
        if (error_code)
            *error_code = errno ? errno : EINVAL;
        close(fd);
        return MapStatus::MapFailed;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // Saved before close can overwrite it.
    int err = errno;
    // The mapping holds its own reference to the file, so the descriptor is not needed any longer.
    close(fd);
    if (p == MAP_FAILED) {
        if (error_code)
            *error_code = err;
        return MapStatus::MapFailed;
    }
    file.data = p;
    file.size = size_t(st.st_size);
    return MapStatus::Mapped;
}

void unmap_file(MappedFile& file) {
    if (file.data)
        munmap(const_cast<void*>(file.data), file.size);
    file = MappedFile{};
}

// ---------------------------------------------------------------------------
// Files

PathKind path_kind(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Special;
}

// The order matters: fflush hands the C library's buffer to the kernel, and only then can fsync
// push it to the disk. A failed flush skips the sync.
bool flush_file_to_disk(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool replace_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

std::FILE* create_new_file(const std::string& path) {
    // O_EXCL together with O_CREAT makes the existence check and the creation one atomic step.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; only on failure
    // must it be closed here.
    if (!file)
        close(fd);
    return file;
}

bool publish_file(const std::string& from, const std::string& to) {
    // A hard link fails when `to` exists; where links are not offered,
    // renaming after a look is the next best.
    if (link(from.c_str(), to.c_str()) == 0) {
        // Both names now refer to the same complete file, so dropping the old one finishes the
        // move.
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (path_kind(to) != PathKind::Missing) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

// Pause between two attempts to take a lock held by another process.
constexpr int LockRetryMs = 2;

}  // namespace

LockResult try_lock_file(const std::string& path, int timeout_ms, FileLock& lock, std::string* why) {
    lock = FileLock{};
    auto unusable = [why](const char* reason) {
        if (why)
            *why = reason;
        return LockResult::Unusable;
    };
    if (path_kind(path) == PathKind::Special)
        return unusable("not a regular file");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return unusable(std::strerror(errno));
    // The lock is tried before the deadline is looked at, so a timeout of 0 still makes one
    // attempt.
    const int64_t deadline = now_ms() + timeout_ms;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Copied at once, because the calls that follow may change errno.
        const int error = errno;
        // A lock held elsewhere and a wait broken by a signal are both retried until the deadline.
        // Other errors will not pass with time and end the attempt at once.
        if ((error != EWOULDBLOCK && error != EINTR) || now_ms() >= deadline) {
            close(fd);
            return error == EWOULDBLOCK || error == EINTR ? LockResult::Busy : unusable(std::strerror(error));
        }
        usleep(LockRetryMs * 1000);
    }
    // The descriptor stays open for as long as the lock is held, since closing it would release
    // the lock.
    lock.handle = fd;
    return LockResult::Held;
}

void unlock_file(FileLock& lock) {
    if (lock.handle < 0)
        return;
    flock(int(lock.handle), LOCK_UN);
    close(int(lock.handle));
    lock = FileLock{};
}

// ---------------------------------------------------------------------------
// Paths

std::string current_directory() {
    std::vector<char> buffer(40000);
    if (!getcwd(buffer.data(), buffer.size()))
        return std::string();
    return std::string(buffer.data());
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    if (dir.back() == PathSeparator)
        return dir + name;
    return dir + PathSeparator + name;
}

std::string program_directory_of(const std::string& program_path) {
    // "/opt/engine/run" gives "/opt/engine", while a bare "run" gives an empty string.
    size_t pos = program_path.find_last_of(PathSeparator);
    return pos == std::string::npos ? std::string() : program_path.substr(0, pos);
}

std::string launch_directory_of(const std::string& program_path, const std::string& working) {
    size_t pos = program_path.find_last_of(PathSeparator);
    // Started as "./run" or plain "run" from "/home", the result is "/home/". "bin/run" gives
    // "bin/" and "../run" gives "../", both left relative.
    std::string dir = pos == std::string::npos ? std::string(".") + PathSeparator : program_path.substr(0, pos + 1);
    if (dir.size() >= 2 && dir[0] == '.' && dir[1] == PathSeparator)
        dir = working + dir.substr(1);
    return dir;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane::platform
