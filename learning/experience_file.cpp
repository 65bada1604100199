// Experience files: the 24-byte record format, the checks every stored record passes, and reading and writing whole
// files.
#include "learning/experience_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/notice.h"
#include "platform/platform.h"

namespace orvane::learning {

namespace {

// Shifts pick the bytes out, so the file is little-endian whatever the byte order of the host;
// value 0x0102 with width 4 is stored as 02 01 00 00. Bits above the width are dropped.
void put_le(unsigned char* bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[i] = (unsigned char)(value >> (8 * i));
}

uint64_t get_le(const unsigned char* bytes, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

// Records read or written per block.
constexpr size_t BlockEntries = 4096;

}  // namespace

// bytes must have room for EntryBytes; the offsets 0, 8, 12, 16 and 20 must match those in
// decode_entry, or files already written become unreadable.
void encode_entry(const ExperienceEntry& e, unsigned char* bytes) {
    put_le(bytes, e.key, 8);
    put_le(bytes + 8, uint32_t(e.depth), 4);
    put_le(bytes + 12, uint32_t(e.score), 4);
    put_le(bytes + 16, uint32_t(e.move), 4);
    put_le(bytes + 20, uint32_t(e.performance), 4);
}

ExperienceEntry decode_entry(const unsigned char* bytes) {
    ExperienceEntry e;
    e.key = get_le(bytes, 8);
    // The 32-bit pattern is narrowed before it turns signed, which brings negative values back: a
    // score of -5 is stored as FB FF FF FF, read as 0xFFFFFFFB and becomes -5 again.
    e.depth = int32_t(uint32_t(get_le(bytes + 8, 4)));
    e.score = int32_t(uint32_t(get_le(bytes + 12, 4)));
    e.move = int32_t(uint32_t(get_le(bytes + 16, 4)));
    e.performance = int32_t(uint32_t(get_le(bytes + 20, 4)));
    return e;
}

bool is_storable_move(int32_t move) {
    // Rejects 0, negative numbers and anything wider than 16 bits before the move is taken apart.
    if (move <= 0 || move > 0xFFFF)
        return false;
    const Square from = move_from(move), to = move_to(move);
    if (from == to)
        return false;
    const int df = std::abs(file_of(to) - file_of(from));
    const int dr = std::abs(rank_of(to) - rank_of(from));
    // Bits 12 and 13 carry meaning for promotions alone; every other kind must leave them zero.
    const bool promotion_bits = (move >> 12) & 3;
    switch (move_kind(move)) {
    case PromotionMove:
        // Ranks count from 0, so a promotion goes from 6 to 7 or from 1 to 0; a file distance of 0
        // is a push and 1 a capture.
        return df <= 1 && ((rank_of(from) == 6 && rank_of(to) == 7) || (rank_of(from) == 1 && rank_of(to) == 0));
    case EnPassantMove:
        return !promotion_bits && df == 1 &&
               ((rank_of(from) == 4 && rank_of(to) == 5) || (rank_of(from) == 3 && rank_of(to) == 2));
    case CastlingMove: return !promotion_bits && dr == 0 && (rank_of(from) == 0 || rank_of(from) == 7);
    // Accepts straight lines, diagonals and knight jumps; a product of 2 arises only from
    // distances 1 and 2. King and pawn steps fall under the first three tests.
    default: return !promotion_bits && (df == 0 || dr == 0 || df == dr || df * dr == 2);
    }
}

bool is_valid_entry(const ExperienceEntry& e) {
    return e.key != 0 && e.depth >= MinStoredDepth && e.depth <= MaxStoredDepth && e.score >= -MaxStoredScore &&
           e.score <= MaxStoredScore && is_storable_move(e.move);
}

std::string learning_path(const std::string& name) {
    const std::string& dir = platform::program_directory();
    if (dir.empty() || name.find(platform::PathSeparator) != std::string::npos)
        return name;
    return platform::join_path(dir, name);
}

// Reads errno, so call it straight after the failing operation, before another library call can
// change it.
std::string failure_text(const std::string& path) { return path + ": " + std::strerror(errno); }

bool load_experience_file(const std::string& name, bool delete_after, size_t* skipped) {
    std::string path = learning_path(name);
    // A folder reads as nothing and a FIFO or device may never end.
    const platform::PathKind kind = platform::path_kind(path);
    if (kind == platform::PathKind::Special)
        platform::notice("info string Learning: " + path + " is not a regular file, not read");
    if (kind != platform::PathKind::Regular)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // The buffer is a whole number of records, 4096 x 24 = 98304 bytes, so no record straddles two
    // full blocks.
    std::vector<unsigned char> block(BlockEntries * EntryBytes);
    size_t bad = 0, got;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
        // With 100 bytes read, records start at 0, 24, 48 and 72; the 4 bytes left over count as
        // one bad record below.
        for (size_t at = 0; at + EntryBytes <= got; at += EntryBytes) {
            ExperienceEntry e = decode_entry(&block[at]);
            if (is_valid_entry(e))
                add_entry(e);
            else
                ++bad;
        }
        if (got % EntryBytes) {
            ++bad;  // cut short by the end of the file
            break;
        }
    }
    std::fclose(file);
    // Adds to the counter instead of setting it, so load_learning can total several files in one
    // variable.
    if (skipped)
        *skipped += bad;
    if (delete_after)
        std::remove(path.c_str());
    return true;
}

bool write_store_records(std::FILE* file) {
    std::vector<unsigned char> block(BlockEntries * EntryBytes);
    size_t used = 0;
    bool ok = true;
    // Positions come out in hash-map order, the moves of each in their stored order; position.best
    // is not written itself.
    for (const auto& [key, position] : Store.positions) {
        for (const MoveExperience& r : position.moves) {
            const ExperienceEntry e{key, r.depth, r.score, r.move, r.performance};
            if (!is_valid_entry(e))
                continue;
            encode_entry(e, &block[used]);
            used += EntryBytes;
            // used grows in steps of 24 and so meets the block size exactly, leaving room for the
            // next record.
            if (used == block.size()) {
                // After a failed write, ok stays false and no later block is written, though the
                // loop runs on.
                ok = ok && std::fwrite(block.data(), 1, used, file) == used;
                used = 0;
            }
        }
    }
    if (used)
        ok = ok && std::fwrite(block.data(), 1, used, file) == used;
    ok = ok && platform::flush_file_to_disk(file);
    // fclose stands first so that the file is closed even when ok is already false.
    return (std::fclose(file) == 0) && ok;
}

bool write_entries(std::FILE* file, const ExperienceEntry* entries, size_t count) {
    std::vector<unsigned char> bytes;
    bytes.reserve(count * EntryBytes);
    for (size_t i = 0; i < count; ++i)
        if (is_valid_entry(entries[i])) {
            bytes.resize(bytes.size() + EntryBytes);
            encode_entry(entries[i], &bytes[bytes.size() - EntryBytes]);
        }
    // Without a valid record this writes 0 bytes and still counts as success.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    return (std::fclose(file) == 0) && ok;
}

bool write_experience_file(const std::string& name, std::string* why) {
    const std::string path = learning_path(name);
    // The temporary name is fixed; load_learning and save_learning get here only while holding the
    // folder lock, which keeps two engines from writing it at once.
    const std::string temp_path = path + ".tmp";
    std::FILE* file = std::fopen(temp_path.c_str(), "wb");
    if (!file) {
        if (why)
            *why = failure_text(temp_path);
        return false;
    }
    // The new file must be complete on disk before it replaces the old one.
    if (!write_store_records(file)) {
        if (why)
            *why = failure_text(temp_path);
        std::remove(temp_path.c_str());
        return false;
    }
    if (platform::replace_file(temp_path, path))
        return true;
    if (why)
        *why = failure_text(path);
    std::remove(temp_path.c_str());
    return false;
}

bool append_experience_records(const std::string& name, const ExperienceEntry* entries, size_t count,
                               std::string* why) {
    bool any = false;
    for (size_t i = 0; i < count && !any; ++i)
        any = is_valid_entry(entries[i]);
    // Nothing valid to append is a success, and the file is neither created nor opened.
    if (!any)
        return true;
    const std::string path = learning_path(name);
    if (platform::path_kind(path) == platform::PathKind::Special) {
        if (why)
            *why = path + ": not a regular file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // write_entries closes the file whether it succeeds or fails, so no fclose follows here.
    if (file && write_entries(file, entries, count))
        return true;
    if (why)
        *why = failure_text(path);
    return false;
}

}  // namespace orvane::learning
