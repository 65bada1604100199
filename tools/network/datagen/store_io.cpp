// Crash-safe record files: whole-record appends, partial tails cut off, worker parts merged under a journal.
#include "tools/network/datagen/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace orvane::tools {

namespace {

// Appends encoded records to files and merges worker parts into one output so that an interrupted
// merge can be repeated. For each part, merge_parts cuts partial tails, journals the part's index
// and the output's size, appends and flushes, then deletes the part and last the journal. A
// journal found at the start means that an append may be unfinished, and whether its part still
// exists decides if the output is cut back. MaxParts limits both the indices searched for parts
// and those accepted from a journal.
constexpr int MaxParts = 256;

// write may take only some of the bytes, so the loop goes on from where it stopped and retries
// after a signal. A return of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

std::string part_name(const std::string& output, int index) { return output + ".part" + std::to_string(index); }

// Copies `from` to the end of `to` (both whole-record files), flushed.
int64_t append_file(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0)
        return -1;
    int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    // Static to keep 1 MiB off the stack; calls share it, so append_file must not run in two
    // threads at once.
    static uint8_t buffer[1 << 20];
    int64_t total = 0;
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buffer, size_t(n));
        total += n;
    }
    // The data must be on the disk before success is reported, because the caller then deletes the
    // source part.
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    return ok ? total : -1;
}

// Writes a temporary file, flushes it and renames it over the journal, so a reader finds a
// complete journal or none. fflush must precede fsync, which does not see stdio's own buffer.
bool write_journal(const std::string& path, int index, int64_t size) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "%d %lld\n", index, (long long)size) > 0;
    ok = (std::fflush(f) == 0) && ok && ::fsync(fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Accepts only two numbers in range. `index` and `size` may be changed even when this returns
// false, so use them only on true.
bool read_journal(const std::string& path, int& index, int64_t& size) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    long long s = 0;
    bool ok = std::fscanf(f, "%d %lld", &index, &s) == 2 && index >= 0 && index < MaxParts && s >= 0;
    std::fclose(f);
    size = s;
    return ok;
}

}  // namespace

bool append_whole(const std::string& path, const std::vector<Record>& records) {
    std::vector<uint8_t> bytes(records.size() * RecordSize);
    for (size_t i = 0; i < records.size(); ++i)
        encode_record(records[i], bytes.data() + i * RecordSize);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return false;
    // No flush to the disk here: a killed process loses nothing that write
    // returned, and a flush per game would keep every worker waiting on the
    // disk. The merge flushes.
    bool ok = write_all(fd, bytes.data(), bytes.size());
    return (::close(fd) == 0) && ok;
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t cut_partial_tail(const std::string& path) {
    int64_t size = file_size(path);
    if (size < 0)
        return 0;
    // A file of 100 bytes has 4 extra and is cut to 96.
    int64_t extra = size % int64_t(RecordSize);
    if (extra == 0)
        return 0;
    return ::truncate(path.c_str(), size - extra) == 0 ? extra : -1;
}

// Looks at every index instead of stopping at the first gap, since a merge removes parts from the
// low end: with only parts 0 and 3 present the result is 4.
int count_parts(const std::string& output) {
    int count = 0;
    for (int i = 0; i < MaxParts; ++i)
        if (file_size(part_name(output, i)) >= 0)
            count = i + 1;
    return count;
}

int64_t merge_parts(const std::string& output, int count) {
    const std::string journal = output + ".merge";
    int index = 0;
    int64_t before = 0;
    if (read_journal(journal, index, before)) {
        // A merge was interrupted: when its part is still there the append
        // may be partial or whole, so undo it and append again.
        if (file_size(part_name(output, index)) >= 0 && file_size(output) > before &&
            ::truncate(output.c_str(), before) != 0)
            return -1;
        // Makes sure the interrupted part is merged again even if the caller's count is too low:
        // index 5 with count 4 gives 6.
        if (index >= count)
            count = index + 1;
    }
    // Must follow the truncation: without the journal, a rerun could not tell that the output
    // already holds some of the part.
    std::remove(journal.c_str());
    if (cut_partial_tail(output) < 0)
        return -1;
    int64_t records = 0;
    for (int i = 0; i < count; ++i) {
        const std::string part = part_name(output, i);
        if (file_size(part) < 0)
            continue;
        if (cut_partial_tail(part) < 0)
            return -1;
        // An output that does not exist yet has size -1 and is journaled as 0.
        int64_t start = std::max<int64_t>(0, file_size(output));
        if (!write_journal(journal, i, start))
            return -1;
        int64_t bytes = append_file(part, output);
        if (bytes < 0)
            return -1;
        // The part goes before the journal. In the other order, a stop between the two would leave
        // a part that looks unmerged, and its records would be appended twice.
        std::remove(part.c_str());
        std::remove(journal.c_str());
        records += bytes / int64_t(RecordSize);
    }
    return records;
}

}  // namespace orvane::tools
