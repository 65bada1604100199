// Windows implementation of the operating-system services.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace orvane::platform {

namespace {

// Interfaces send "\r\n"; text mode hands the command loop plain "\n" lines
// and ends every written line with "\r\n", as Windows programs expect.
void use_text_mode_console() {
    _setmode(_fileno(stdin), _O_TEXT);
    _setmode(_fileno(stdout), _O_TEXT);
}

// The program's first thread computes like every thread started below.
const bool first_thread_ready = (use_double_precision(), use_text_mode_console(), true);

}  // namespace

const char* platform_name() { return "Windows"; }

int64_t now_ms() {
    // The tick rate is fixed while the system runs, so it is queried once, on the first call.
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return int64_t(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const int64_t ticks = counter.QuadPart;
    // Whole seconds and the remainder are converted apart, because multiplying the full tick count
    // by 1000 would overflow far sooner. At 10000000 ticks a second, 25000000 ticks give 2000 +
    // 500 = 2500 ms.
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

// ---------------------------------------------------------------------------
// Large pages

namespace {

// A block of large pages, which needs the lock-memory privilege of the
// account: the privilege is enabled for the allocation and restored after it.
// Null when the system has no large pages or the account lacks the privilege.
void* try_large_pages(size_t size) {
    const size_t page = GetLargePageMinimum();
    // Zero means the processor has no large pages. The second test keeps the rounding below from
    // wrapping.
    if (page == 0 || size > SIZE_MAX - page)
        return nullptr;
    HANDLE token;
    // Adjusting needs the first right; reading back the previous state needs the second.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return nullptr;
    void* block = nullptr;
    LUID luid;
    // The system knows a privilege by a local identifier that can differ between machines and
    // restarts, so it is looked up by name.
    if (LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &luid)) {
        TOKEN_PRIVILEGES wanted{}, previous{};
        DWORD previous_length = 0;
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Luid = luid;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // The call succeeds without enabling a privilege the account does not
        // hold; only the last error tells.
        if (AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(TOKEN_PRIVILEGES), &previous, &previous_length) &&
            GetLastError() == ERROR_SUCCESS) {
            // A large-page allocation must be a whole number of large pages: with 2 MiB pages, 3
            // MiB become 4 MiB.
            const size_t rounded = (size + page - 1) / page * page;
            block = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
            if (block)
                record_page_block(block, rounded);
            // Puts back the state saved in `previous`, whether or not the allocation worked. The
            // privilege is needed only while allocating, so the block stays valid.
            AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr);
        }
    }
    CloseHandle(token);
    return block;
}

}  // namespace

// This tells what the processor offers, not what the account may use, so alloc_large_pages can
// still end up with ordinary pages when this is not 0.
size_t large_page_size() { return GetLargePageMinimum(); }

void* alloc_ordinary_pages(size_t size) {
    if (size == 0)
        return nullptr;
    // Committed pages read as zero until written, so no clearing is needed.
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block)
        record_page_block(block, size);
    return block;
}

void* alloc_large_pages(size_t size) {
    if (size == 0)
        return nullptr;
    // A block from here is already in the registry under its rounded size. Only a null result goes
    // on to ordinary pages, which record their own.
    if (void* block = try_large_pages(size))
        return block;
    return alloc_ordinary_pages(size);
}

// Committed pages get their memory on first use, and nothing here comes
// ahead of that.
bool populate_block(void* address, size_t size) {
    (void)address;
    (void)size;
    return false;
}

void free_large_pages(void* address) {
    if (!address)
        return;
    // Forgotten before the release: once the range is free, another thread could be given the same
    // address and record it, and a late removal could hit that new entry. The returned size is not
    // needed, as MEM_RELEASE requires a length of 0 and frees the whole reservation.
    forget_page_block(address);
    if (VirtualFree(address, 0, MEM_RELEASE))
        return;
    std::fprintf(stderr, "Failed to free transposition table. Error code: 0x%lx\n", (unsigned long)GetLastError());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Processor groups (NUMA nodes)

namespace {

using GetLogicalProcessorInformationExFn = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP,
                                                         PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, PDWORD);
using GetNumaNodeProcessorMaskExFn = BOOL(WINAPI*)(USHORT, PGROUP_AFFINITY);
using SetThreadGroupAffinityFn = BOOL(WINAPI*)(HANDLE, const GROUP_AFFINITY*, PGROUP_AFFINITY);

// The topology functions are missing on old systems, so they are looked up
// when needed instead of being linked.
template <typename Function>
Function kernel32_function(const char* name) {
    // This handle adds no reference to the library, so there is nothing to release afterwards.
    HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
    if (!kernel32)
        return nullptr;
    // The step through a plain function pointer keeps compilers from warning about a cast between
    // unlike function types. A function that is not found stays null, and callers test for that.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}

}  // namespace

int processor_group_of(int thread_index) {
    auto get_information = kernel32_function<GetLogicalProcessorInformationExFn>("GetLogicalProcessorInformationEx");
    if (!get_information)
        return -1;
    // The first call has no buffer: it must fail and report the length needed.
    DWORD length = 0;
    if (get_information(RelationAll, nullptr, &length) || length == 0)
        return -1;
    std::unique_ptr<char[]> buffer(new char[length]);
    if (!get_information(RelationAll, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.get()),
                         &length))
        return -1;
    int nodes = 0, cores = 0, logical = 0;
    // The records differ in length, so each one's own Size leads to the next.
    for (DWORD offset = 0; offset < length;) {
        auto* record = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.get() + offset);
        // A record of size 0 would never advance the offset and the loop would not end.
        if (record->Size == 0)
            break;
        if (record->Relationship == RelationNumaNode)
            ++nodes;
        else if (record->Relationship == RelationProcessorCore) {
            ++cores;
            // A core with simultaneous multithreading is counted as two logical processors, any
            // other as one.
            logical += record->Processor.Flags == LTP_PC_SMT ? 2 : 1;
        }
        offset += record->Size;
    }
    // One node with 4 such cores gives 8 entries, all 0, so thread 7 gets node 0 and thread 8 gets
    // -1.
    std::vector<int> groups = group_list(nodes, cores, logical);
    if (thread_index < 0 || size_t(thread_index) >= groups.size())
        return -1;
    return groups[thread_index];
}

void bind_to_group(int thread_index) {
    int group = processor_group_of(thread_index);
    if (group < 0)
        return;
    auto get_mask = kernel32_function<GetNumaNodeProcessorMaskExFn>("GetNumaNodeProcessorMaskEx");
    auto set_affinity = kernel32_function<SetThreadGroupAffinityFn>("SetThreadGroupAffinity");
    // On a system without these functions the thread simply keeps the placement it has.
    if (!get_mask || !set_affinity)
        return;
    GROUP_AFFINITY affinity{};
    // The first call fills in both the processor group and the mask of the node. If it fails, the
    // affinity is not touched.
    if (get_mask(USHORT(group), &affinity))
        set_affinity(GetCurrentThread(), &affinity, nullptr);
}

// ---------------------------------------------------------------------------
// Threads with a chosen stack size

namespace {

unsigned __stdcall thread_entry(void* arg) {
    // Ownership of the callable passes to this thread, which frees it when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    use_double_precision();
    (*body)();
    return 0;
}

}  // namespace

bool start_thread(NativeThread& thread, std::function<void()> body, size_t stack_size) {
    thread = NativeThread{};
    auto* arg = new std::function<void()>(std::move(body));
    // The flag makes the size a reservation of address space that is committed as the stack grows;
    // without it the size would be the amount committed at the start. The C runtime's own call is
    // used so that its per-thread data is set up.
    uintptr_t handle =
        _beginthreadex(nullptr, unsigned(stack_size), thread_entry, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        // The thread never started, so nobody else will free the callable.
        delete arg;
        return false;
    }
    thread.handle = handle;
    thread.running = true;
    return true;
}

void join_thread(NativeThread& thread) {
    if (!thread.running)
        return;
    HANDLE handle = reinterpret_cast<HANDLE>(thread.handle);
    WaitForSingleObject(handle, INFINITE);
    // A handle from _beginthreadex is not closed when the thread ends, so it is closed here, after
    // the wait.
    CloseHandle(handle);
    thread = NativeThread{};
}

// ---------------------------------------------------------------------------
// Read-only file mapping

MapStatus map_file_read_only(const std::string& path, MappedFile& file, int* error_code) {
    file = MappedFile{};
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_RANDOM_ACCESS, nullptr);
    // Consoles, pipes and other devices can be opened by name too, but only a disk file is
    // accepted for mapping.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        // Set after CloseHandle, which may change the last error, so that the branch below reports
        // this reason.
        SetLastError(ERROR_FILE_INVALID);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        if (error_code)
            *error_code = int(GetLastError());
        return MapStatus::OpenFailed;
    }
    LARGE_INTEGER size;
    // An empty file cannot be mapped. The upper bound matters in a 32-bit build, where a file can
    // be larger than the address space.
    if (!GetFileSizeEx(handle, &size) || size.QuadPart <= 0 || uint64_t(size.QuadPart) > SIZE_MAX) {
        if (error_code)
            *error_code = int(ERROR_FILE_INVALID);
        CloseHandle(handle);
        return MapStatus::MapFailed;
    }
    // The length is passed as two 32-bit halves: 5 GiB, or 5368709120 bytes, is 1 in the high half
    // and 1073741824 in the low one.
    HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, DWORD(uint64_t(size.QuadPart) >> 32),
                                        DWORD(size.QuadPart), nullptr);
    // Read before CloseHandle can change it. The mapping object keeps the file open, so the file
    // handle can go now.
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!mapping) {
        if (error_code)
            *error_code = int(error);
        return MapStatus::MapFailed;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    error = GetLastError();
    // The view keeps the mapping object alive until it is unmapped.
    CloseHandle(mapping);
    if (!view) {
        if (error_code)
            *error_code = int(error);
        return MapStatus::MapFailed;
    }
    file.data = view;
    file.size = size_t(size.QuadPart);
    return MapStatus::Mapped;
}

void unmap_file(MappedFile& file) {
    if (file.data)
        UnmapViewOfFile(file.data);
    file = MappedFile{};
}

// ---------------------------------------------------------------------------
// Files

PathKind path_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Folders are settled first, because the open below accepts them as well and they would then
    // count as files on a disk.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return PathKind::Special;
    // Device names ("NUL", "CON", "\\.\pipe\...") open without being files
    // on a disk; opening for no access at all reads and waits on nothing.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // When the attributes could be read but the open fails, something does exist under the name,
    // so it is not reported as missing.
    if (handle == INVALID_HANDLE_VALUE)
        return attributes == INVALID_FILE_ATTRIBUTES ? PathKind::Missing : PathKind::Special;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Special;
}

bool flush_file_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0)
        return false;
    // This handle still belongs to the stream's descriptor and must not be closed here.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool replace_file(const std::string& from, const std::string& to) {
    // rename() refuses an existing target here; MoveFileEx replaces it.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* create_new_file(const std::string& path) {
    // Binary mode keeps the C runtime from turning each "\n" into "\r\n" in the written data.
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file)
        _close(fd);
    return file;
}

bool publish_file(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    // The system error is turned into errno so that callers can test for EEXIST as they do on
    // POSIX; every other failure becomes EIO.
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
    return false;
}

namespace {

// Pause between two attempts to take a lock held by another process.
constexpr DWORD LockRetryMs = 2;

}  // namespace

LockResult try_lock_file(const std::string& path, int timeout_ms, FileLock& lock, std::string* why) {
    lock = FileLock{};
    auto unusable = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return LockResult::Unusable;
    };
    if (path_kind(path) == PathKind::Special)
        return unusable("not a regular file");
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return unusable("system error " + std::to_string(GetLastError()));
    // The loop tries the lock before it looks at the deadline, so a timeout of 0 still gets one
    // attempt.
    const int64_t deadline = now_ms() + timeout_ms;
    while (true) {
        OVERLAPPED at{};
        // Only the first byte is locked, which is enough as long as all holders use the same
        // range; it may lie past the end of an empty file. Failing at once leaves the waiting to
        // this loop, which can then keep to the timeout.
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            break;
        const DWORD error = GetLastError();
        // Only a lock held by someone else is worth another try. The error was saved above because
        // CloseHandle may replace it.
        if (error != ERROR_LOCK_VIOLATION || now_ms() >= deadline) {
            CloseHandle(handle);
            return error == ERROR_LOCK_VIOLATION ? LockResult::Busy : unusable("system error " + std::to_string(error));
        }
        Sleep(LockRetryMs);
    }
    lock.handle = reinterpret_cast<intptr_t>(handle);
    return LockResult::Held;
}

void unlock_file(FileLock& lock) {
    if (lock.handle == -1)
        return;
    HANDLE handle = reinterpret_cast<HANDLE>(lock.handle);
    OVERLAPPED at{};
    // The range must match the locked one exactly: offset 0, length 1.
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
    lock = FileLock{};
}

// ---------------------------------------------------------------------------
// Paths

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string current_directory() {
    std::vector<char> buffer(40000);
    DWORD n = GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data());
    // A buffer that is too small is reported by returning the size needed, so a count at or above
    // the buffer's size is also a failure.
    if (n == 0 || n >= buffer.size())
        return std::string();
    return std::string(buffer.data(), n);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    if (is_separator(dir.back()))
        return dir + name;
    return dir + PathSeparator + name;
}

// Up to the last backslash only, as the program path given by Windows uses them.
std::string program_directory_of(const std::string& program_path) {
    size_t pos = program_path.find_last_of('\\');
    return pos == std::string::npos ? std::string() : program_path.substr(0, pos);
}

std::string launch_directory_of(const std::string& program_path, const std::string& working) {
    size_t pos = program_path.find_last_of("\\/");
    // Started as ".\run.exe" or plain "run.exe" from "C:\games", the result is "C:\games\".
    // "bin\run.exe" gives "bin\", left relative.
    std::string dir = pos == std::string::npos ? std::string(".\\") : program_path.substr(0, pos + 1);
    if (dir.size() >= 2 && dir[0] == '.' && dir[1] == '\\')
        dir = working + dir.substr(1);
    return dir;
}

void ignore_broken_pipe() {}

}  // namespace orvane::platform
