// Little-endian reading of network files, independent of the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

namespace orvane::nnue {

bool read_u32(std::istream& in, uint32_t& value);
bool read_i32_array(std::istream& in, int32_t* values, size_t count);
bool read_i16_array(std::istream& in, int16_t* values, size_t count);
bool read_i8_array(std::istream& in, int8_t* values, size_t count);

// Reads the hash and skips the description that follow the version word;
// the description's length comes from the file, so it is skipped without
// allocating what the file claims.
bool read_hash_and_description(std::istream& in, uint32_t& hash);

// True when nothing follows in the stream.
bool at_end(std::istream& in);

}  // namespace orvane::nnue
