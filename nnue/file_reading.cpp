// Little-endian reading of network files, independent of the host's byte order.
#include "nnue/file_reading.h"

#include <algorithm>
#include <string>

namespace orvane::nnue {

// Multi-byte integers are assembled from single bytes, lowest first; a reader returns false on a
// short read, when its array may already be partly filled.
bool read_u32(std::istream& in, uint32_t& value) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    // Casting before shifting keeps a top byte of 0x80 or more from overflowing int; bytes 16 2F
    // F3 7A give 0x7AF32F16.
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool read_i32_array(std::istream& in, int32_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!read_u32(in, v))
            return false;
        values[i] = int32_t(v);
    }
    return true;
}

bool read_i16_array(std::istream& in, int16_t* values, size_t count) {
    // Read in chunks and assemble little-endian words.
    unsigned char buffer[8192];
    size_t done = 0;
    while (done < count) {
        // At most 4096 values fit a chunk, so 10000 are read as 4096, 4096 and 1808.
        size_t n = std::min(count - done, sizeof(buffer) / 2);
        if (!in.read(reinterpret_cast<char*>(buffer), std::streamsize(2 * n)))
            return false;
        for (size_t i = 0; i < n; ++i)
            values[done + i] = int16_t(uint16_t(buffer[2 * i] | buffer[2 * i + 1] << 8));
        done += n;
    }
    return true;
}

bool read_i8_array(std::istream& in, int8_t* values, size_t count) {
    return bool(in.read(reinterpret_cast<char*>(values), std::streamsize(count)));
}

bool read_hash_and_description(std::istream& in, uint32_t& hash) {
    uint32_t length;
    if (!read_u32(in, hash) || !read_u32(in, length))
        return false;
    // ignore meets the end of the stream without setting failbit, so the gcount comparison is what
    // catches a truncated description.
    return in.ignore(std::streamsize(length)) && in.gcount() == std::streamsize(length);
}

// peek also gives eof on a stream that has already failed, so ask only after successful reads.
bool at_end(std::istream& in) { return in.peek() == std::char_traits<char>::eof(); }

}  // namespace orvane::nnue
